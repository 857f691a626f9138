# `mvfx plugins` end to end: the command runs as a child process on a hive
# folder of each test.
mvfx_test(plugins_command_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/plugins_command_test.cpp
  LIBS mvfxrt)
target_include_directories(plugins_command_test PRIVATE ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(plugins_command_test PRIVATE MVFX_TOOL="$<TARGET_FILE:mvfx>"
  MVFX_SAMPLE_CATALOGUE="${PROJECT_SOURCE_DIR}/install/plugins.reg")
add_dependencies(plugins_command_test mvfx)
