# Tests of the registry area: the calls' semantics, several processes on one
# hive, and writers killed in the middle of their changes.
mvfx_test(registry_semantics_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_semantics_test.cpp
  LIBS mvfxrt)

# The helper process that the process tests start, several at once or to kill.
add_executable(registry_writer ${CMAKE_CURRENT_SOURCE_DIR}/registry_writer.cpp)
mvfx_target_defaults(registry_writer)
target_link_libraries(registry_writer PRIVATE mvfxrt)

find_package(SQLite3 REQUIRED)
mvfx_test(registry_process_test LABEL stress
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_process_test.cpp
  LIBS mvfxrt SQLite::SQLite3)
target_compile_definitions(registry_process_test PRIVATE
  MVFX_REGISTRY_WRITER="$<TARGET_FILE:registry_writer>")
add_dependencies(registry_process_test registry_writer)

mvfx_test(registry_readonly_test LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registry_readonly_test.cpp
  LIBS mvfxrt)
