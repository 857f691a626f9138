# mvfx plugins: catalogue entries.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_cmd.cpp)
# mvfx plugins check: each catalogued plug-in in a child process.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check.cpp)
