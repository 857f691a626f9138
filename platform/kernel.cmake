# Kernel area of the runtime: handles and kernel objects, waits, threads, the
# process heap, modules, debug output and the code-pointer test.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/kernel_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/kernel_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/kernel_debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/modules.cpp)
