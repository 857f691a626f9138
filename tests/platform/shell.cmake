# Tests of the full path, data folder, shlwapi string and object name calls.
mvfx_test(mvfxrt_shell_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_strings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_paths_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/nt_objects_test.cpp
  LIBS mvfxrt)

# The public headers compile as C.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shell_header_c.c
  "#include \"mvfxrt/win32.h\"\nULONG ShellHeaderCheck(OBJECT_NAME_INFORMATION* p) { return p->Name.Length + CSIDL_APPDATA; }\n")
add_library(mvfxrt_shell_header_c OBJECT ${CMAKE_CURRENT_BINARY_DIR}/shell_header_c.c)
mvfx_target_defaults(mvfxrt_shell_header_c)
target_include_directories(mvfxrt_shell_header_c PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
add_dependencies(mvfxrt_shell_test mvfxrt_shell_header_c)
