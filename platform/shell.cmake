# Paths, data folders, the shlwapi string functions and the native object
# query of the runtime.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/text/shell_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/registry/nt_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/paths.cpp)
