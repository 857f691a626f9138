# `mvfx reg`: import, export and query of the registry hives as .reg text.
# The text format and its import and export are a library of their own, which
# the tests call in-process.
add_library(mvfxregtext STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_io.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_legacy.cpp
  # Error names and the text of a registry error, which the messages of
  # every command group use.
  ${CMAKE_CURRENT_SOURCE_DIR}/result_names.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tool_common.cpp)
mvfx_target_defaults(mvfxregtext)
target_include_directories(mvfxregtext PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The runtime's UTF-16 helpers, compiled once (platform/CMakeLists.txt).
target_link_libraries(mvfxregtext PUBLIC mvfxrt mvfxrt_text)
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/reg_commands.cpp)
target_link_libraries(mvfx PRIVATE mvfxregtext)
