# mvfx plugins: catalogue entries.
target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_cmd.cpp)
# mvfx plugins check: each catalogued plug-in in a child process (POSIX
# processes; the Windows build has the command without the check).
if(WIN32)
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check_win32.cpp)
else()
  target_sources(mvfx PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugins_check.cpp)
endif()
