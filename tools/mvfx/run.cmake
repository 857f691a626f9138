# `mvfx run`: the console host on a camera with the catalogued plug-ins.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_cmd.cpp)
target_include_directories(mvfx PRIVATE ${PROJECT_SOURCE_DIR}/include)
