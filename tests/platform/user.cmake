# Tests of the runtime's windows, messages, registered messages and broadcasts.
mvfx_test(mvfxrt_user_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_names_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/user_windows_test.cpp
  LIBS mvfxrt)

# The public header compiles as C.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/user_header_c.c
  "#include \"mvfxrt/user.h\"\nUINT UserHeaderCheck(MSG* m) { return m->message; }\n")
add_library(mvfxrt_user_header_c OBJECT ${CMAKE_CURRENT_BINARY_DIR}/user_header_c.c)
mvfx_target_defaults(mvfxrt_user_header_c)
target_include_directories(mvfxrt_user_header_c PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
add_dependencies(mvfxrt_user_test mvfxrt_user_header_c)
