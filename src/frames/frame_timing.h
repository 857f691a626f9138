// Per-plug-in timing of the frame path, for hosts that want to know where a
// frame's time goes (mvfx run --timing). Switched on for a frame thread when
// the environment variable MVFX_TIMING is "1" as the thread starts; off, it
// costs one test of a flag per frame.
//
// The measurements go to the debug output (OutputDebugStringW), one line per
// measurement, each ending in "\r\n":
//
//   mvfx-timing frame <n> plugin <id> <ns>   a plug-in's PIN_PROCESS_FRAME call
//   mvfx-timing frame <n> manager <ns>       the rest of that frame's path
//
// <n> counts the frames of the thread from 1, <id> is the plug-in's
// identifier in decimal and <ns> the time in nanoseconds. The manager's line
// covers the whole path from the frame request to the release (driver calls
// and conversions included) less the plug-ins' calls, and comes after the
// frame's plug-in lines. Frames that are skipped or dropped write no line.
#ifndef MVFX_FRAMES_FRAME_TIMING_H
#define MVFX_FRAMES_FRAME_TIMING_H

#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

struct PlugInBroadcast;

// The name of the switch and the lines' prefix.
#define MVFX_TIMING_VARIABLE "MVFX_TIMING"
#define MVFX_TIMING_PREFIX "mvfx-timing frame "

struct FrameTiming {
  bool bEnabled;           // set by FrameTimingBegin
  bool bDelivered;         // the current frame went to the plug-ins
  DWORD dwFrame;           // frames measured so far
  ULONGLONG qwFrameStart;  // ns, steady clock
  ULONGLONG qwPlugInTime;  // ns spent in plug-ins for the current frame
};

void FrameTimingBegin(FrameTiming* pTiming);
// Around one frame: from the frame request to the release.
void FrameTimingFrameStart(FrameTiming* pTiming);
void FrameTimingFrameEnd(FrameTiming* pTiming);
// The PIN_PROCESS_FRAME walk with each plug-in's call timed: the same visits,
// in the same order, as TaggedListTraverse with PlugInsTraverseProc.
void FrameTimingTraverse(FrameTiming* pTiming, TaggedList* pPlugInList,
                         PlugInBroadcast* pBroadcast);

#endif  // MVFX_FRAMES_FRAME_TIMING_H
