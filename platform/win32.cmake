# The runtime on Windows: only what the system lacks. Kernel objects, waits,
# threads, heap, modules, the registry, windows and messages and COM are the
# system's own; mvfxrt.dll adds the device seam in front of CreateFileW,
# DeviceIoControl and CloseHandle, the capture-device lookup over the
# runtime's cameras, and the runtime's extensions that tools and tests use.
# platform/win32/include/mvfxrt/win32_system.h is the header that maps the
# core's calls to the seam. The lookup's objects are the runtime's own
# (common/devices/com_devenum.cpp), here over the seam's devices
# (win32/com_devenum.cpp) and with the system's device enumerator behind them.
target_include_directories(mvfxrt PUBLIC ${CMAKE_CURRENT_LIST_DIR}/win32/include)
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/win32/devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/devices/com_devenum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/com_devenum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/extensions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/kernel/debug_sink.cpp)
target_link_libraries(mvfxrt PUBLIC ole32 oleaut32 uuid strmiids ksguid shlwapi shell32 advapi32 user32
  ntdll)
