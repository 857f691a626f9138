# Registry area of the runtime: the two hives in SQLite databases, the key
# handle table and the advapi32 registry calls, and the machine hive's device
# entries for the devices area.
find_package(SQLite3 REQUIRED)
target_sources(mvfxrt PRIVATE
  common/registry_hive.cpp
  common/registry_api.cpp
  posix/registry_location.cpp
  common/device_hive.cpp
  common/device_finders.cpp)
target_link_libraries(mvfxrt PRIVATE SQLite::SQLite3)
# Where the hives are, named without opening them (for tools).
target_sources(mvfxrt PRIVATE common/registry_locate.cpp)
