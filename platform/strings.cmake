# Text conversion area of the runtime.
target_sources(mvfxrt PRIVATE common/text/strings.cpp)
