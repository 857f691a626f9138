# Kernel area of the runtime: handles and kernel objects, waits, threads, the
# process heap, modules, debug output and the code-pointer test.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/kernel/handles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/kernel/kernel_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/kernel_heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/kernel_debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/kernel/debug_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posix/modules.cpp)
# Thread ids and module files, which POSIX does not name: one file per system.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(mvfxrt PRIVATE ${CMAKE_CURRENT_LIST_DIR}/linux/system_specific.cpp)
else()
  message(FATAL_ERROR "The runtime has no thread ids and module files for ${CMAKE_SYSTEM_NAME}: "
                      "add platform/<system>/system_specific.cpp (see posix/system_specific.h)")
endif()
