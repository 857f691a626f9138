// The debug sink that MvfxRtSetDebugSink installs, the same on every system:
// each system's OutputDebugString hands its text here first and keeps its
// own way (standard error with MVFX_DEBUG=1 on POSIX, the system's debug
// output on Windows) for a text that no sink took.
#ifndef MVFXRT_COMMON_KERNEL_DEBUG_SINK_H
#define MVFXRT_COMMON_KERNEL_DEBUG_SINK_H

namespace mvfxrt {

// Hands a UTF-8 text to the installed sink, serialised with every other
// text; false (nothing done) when no sink is installed.
bool DeliverToDebugSink(const char* pszText);

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_KERNEL_DEBUG_SINK_H
