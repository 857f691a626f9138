# mvfx plugins: catalogue entries.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_cmd.cpp)
# mvfx plugins check: each catalogued plug-in in a child process. The check
# itself is common; the process calls are the system's (plugins_check.h).
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check_report.cpp)
if(WIN32)
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check_win32.cpp)
else()
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check_posix.cpp)
endif()
