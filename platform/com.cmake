# COM area of the runtime: per-thread initialisation, BSTRs and variants, and
# the system device enumerator with the video input category over the
# runtime's devices, down to the capture filter that a camera's driver serves.
target_sources(mvfxrt PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/common/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/common/com_devenum.cpp)
