# Registry area of the runtime: the two hives in SQLite databases, the key
# handle table and the advapi32 registry calls, and the machine hive's device
# entries for the devices area.
find_package(SQLite3 REQUIRED)
target_sources(mvfxrt PRIVATE
  common/registry/registry_hive.cpp
  common/registry/registry_api.cpp
  posix/registry_location.cpp
  common/devices/device_hive.cpp
  common/devices/device_finders.cpp)
target_link_libraries(mvfxrt PRIVATE SQLite::SQLite3)
# The watch on the hive's files that tells the devices area of changes: one
# file per system (posix/file_watch.h); the Linux one is the only one so far,
# and kernel.cmake already stops the configuration on any other system.
target_sources(mvfxrt PRIVATE linux/file_watch.cpp)
# Where the hives are, named without opening them (for tools).
target_sources(mvfxrt PRIVATE common/registry/registry_locate.cpp)
