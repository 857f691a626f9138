// PipelineProbe.dll: a test plug-in of the frame pipeline's tests. Every
// initialised instance keeps a log of the messages it received; what it does
// with frames is set by the words of the text handed over with PIN_INIT:
//
//   invert      every byte of each frame (as announced) becomes 255 - byte
//   autostream  sets its stream-on event as soon as it receives it
//   hold        each PIN_PROCESS_FRAME waits until ProbeReleaseFrames (or
//               the hold is lifted), so a test can change things while a
//               frame is inside the plug-in
//   closeself   hands its manager (from PIN_SET_SETTINGS) to the closer that
//               ProbeSetCloser set, from PIN_PROCESS_FRAME and PIN_DEVICE_STATE
//   throw       throws a C++ exception out of PIN_PROCESS_FRAME and
//               PIN_SET_VALUE
//
// PIN_SET_TEXT with "stream on" or "stream off" sets the stream-on or
// stream-off event of every instance. The probe's state is process-wide and
// read through the exports below (LoadLibraryW of the same module name
// reaches the same copy the manager loaded).
#ifndef MVFX_TESTS_PIPELINE_PROBE_PLUGIN_H
#define MVFX_TESTS_PIPELINE_PROBE_PLUGIN_H

#include "mvfx/plugin.h"

#define PROBE_MODULE_NAME u"PipelineProbe.dll"
#define PROBE_MODULE_NAME_NARROW "PipelineProbe.dll"
#define PROBE_MAX_EVENTS 4096

// One logged message.
struct ProbeEvent {
  DWORD dwInstance;             // the instance value the message came with
  DWORD dwMessage;              // PIN_*
  PinVideoFormatRecord Format;  // PIN_VIDEO_FORMAT: the record received
  DWORD dwFrame;                // PIN_PROCESS_FRAME: 1, 2, ... per instance
  DWORD cbBuffer;               // PIN_PROCESS_FRAME: the record's cbBuffer
  BOOL bActive;                 // PIN_DEVICE_STATE: the record's bActive
  DWORD dwThreadId;             // thread it came on
};

extern "C" {
typedef DWORD(WINAPI* PFN_ProbeEventCount)(void);
typedef BOOL(WINAPI* PFN_ProbeGetEvent)(DWORD dwIndex, ProbeEvent* pEvent);
typedef void(WINAPI* PFN_ProbeReset)(void);
// Frames inside PIN_PROCESS_FRAME now (hold mode) and the total so far.
typedef DWORD(WINAPI* PFN_ProbeFramesHeld)(void);
// Lets every held frame go; with bHold 0 no later frame is held either, with
// bHold 1 later frames of "hold" instances are held again.
typedef void(WINAPI* PFN_ProbeReleaseFrames)(BOOL bHold);
// The closer of "closeself" instances: called with the instance's manager
// and the message it is answering, outside the probe's lock.
typedef void(WINAPI* PFN_ProbeCloser)(void* pManager, DWORD dwMessage);
typedef void(WINAPI* PFN_ProbeSetCloser)(PFN_ProbeCloser pfnCloser);
}

#endif  // MVFX_TESTS_PIPELINE_PROBE_PLUGIN_H
