# `mvfx reg`: import, export and query of the registry hives as .reg text.
target_sources(mvfx PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_commands.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reg_legacy.cpp
  # The runtime's UTF-16 helpers, compiled in: the runtime does not export them.
  ${PROJECT_SOURCE_DIR}/platform/common/text.cpp)
target_include_directories(mvfx PRIVATE ${PROJECT_SOURCE_DIR}/platform)
