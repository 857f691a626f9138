# User area of the runtime: windows, message queues, registered window messages
# and broadcasts (POSIX; see docs/runtime-user.md).
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/posix/user_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/user_windows.cpp)
