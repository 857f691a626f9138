# kernel area of the runtime: sources and tests (owned by that area).
target_sources(mvfxrt PRIVATE posix/kernel_placeholder.cpp)
