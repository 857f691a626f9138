# COM area of the runtime: per-thread initialisation, BSTRs and variants, and
# the system device enumerator with the video input category over the
# runtime's devices, down to the capture filter that a camera's driver serves.
# The enumerator's objects (common/devices/com_devenum.cpp) reach the cameras through
# common/devices/com_backend.h, here over the runtime's own devices.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/devices/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/devices/com_devenum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/devices/com_backend_runtime.cpp)
