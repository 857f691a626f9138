# User area of the runtime: windows, message queues, registered window messages
# and broadcasts (no system calls of their own; see docs/runtime-user.md).
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/user/user_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/user/user_windows.cpp)
