# `mvfx reg` end to end: the command runs as a child process on a hive folder
# of each test.
mvfx_test(reg_command_test LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reg_command_test.cpp
  LIBS mvfxrt)
target_compile_definitions(reg_command_test PRIVATE MVFX_TOOL="$<TARGET_FILE:mvfx>")
add_dependencies(reg_command_test mvfx)
target_include_directories(reg_command_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# The .reg import and export in-process: limits, output failures, every failed
# allocation, and a mutation fuzz of the importer.
mvfx_test(reg_text_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reg_text_test.cpp
  LIBS mvfxregtext mvfx_fail_new)
