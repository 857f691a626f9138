# mvfx validate: the plug-in validator, each test in a child process of the
# plugins check's machinery; the guard pages, fault handling and counts are
# the system's.
set(MVFX_VALIDATE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/validate)
target_sources(mvfx PRIVATE ${MVFX_VALIDATE_DIR}/validate_cmd.cpp ${MVFX_VALIDATE_DIR}/direct_host.cpp
  ${MVFX_VALIDATE_DIR}/direct_tests.cpp ${MVFX_VALIDATE_DIR}/manager_tests.cpp)
if(WIN32)
  target_sources(mvfx PRIVATE ${MVFX_VALIDATE_DIR}/validate_win32.cpp)
else()
  target_sources(mvfx PRIVATE ${MVFX_VALIDATE_DIR}/validate_posix.cpp)
endif()
