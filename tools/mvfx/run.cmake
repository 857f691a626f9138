# `mvfx run`: the console host on a camera with the catalogued plug-ins.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_cmd.cpp)
target_include_directories(mvfx PRIVATE ${PROJECT_SOURCE_DIR}/include)
# What `mvfx run` does when a plug-in crashes or hangs (run_guard.h).
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_guard.cpp)
if(WIN32)
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_guard_win32.cpp)
else()
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_guard_posix.cpp)
endif()
