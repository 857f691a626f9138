# mvfx plugins: catalogue entries.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_cmd.cpp)
