# `mvfx reg`: import, export and query of the registry hives as .reg text.
# The text format and its import and export are a library of their own, which
# the tests call in-process.
add_library(mvfxregtext STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_legacy.cpp
  # Error names, which the messages of every command group use.
  ${CMAKE_CURRENT_SOURCE_DIR}/result_names.cpp
  # The runtime's UTF-16 helpers, compiled in: the runtime does not export them.
  ${PROJECT_SOURCE_DIR}/platform/common/text/text.cpp)
mvfx_target_defaults(mvfxregtext)
target_include_directories(mvfxregtext PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
target_link_libraries(mvfxregtext PUBLIC mvfxrt)
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/reg_commands.cpp)
target_link_libraries(mvfx PRIVATE mvfxregtext)
