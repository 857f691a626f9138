# Devices area of the runtime: CreateFileW / DeviceIoControl on device paths
# served by user-mode driver modules, and their in-process registration. The
# machine hive's device entries come with the registry area.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/devices/devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/devices.cpp)
