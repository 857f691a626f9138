// The plug-in broadcast dispatcher: every operation on the plug-ins is a
// PlugInBroadcast record handed, plug-in by plug-in in list order, to
// PlugInsTraverseProc through TaggedListTraverse over the manager's
// PlugInList. The codes are the manager's request codes (260 attachment, 263
// to 266, 386 to 390) and the plug-in message codes that stand for the
// requests 384, 385, 391, the close and the device threads (516, 517, 527 to
// 531). Also the probe of the audio interface library, which decides whether
// three plug-ins that depend on it are counted and listed.
#ifndef MVFX_PLUGINS_DISPATCHER_H
#define MVFX_PLUGINS_DISPATCHER_H

#include "model/catalogue.h"
#include "model/context.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

// Plug-in identifiers with a role in the dispatcher.
#define PIN_PLUGIN_AUDIO_A 262  // the three plug-ins that depend on the audio interface
#define PIN_PLUGIN_AUDIO_B 267
#define PIN_PLUGIN_AUDIO_C 513

// The audio interface library and its capability request.
extern const WCHAR kAudioInterfaceLibrary[];    // "MvAudIfc.dll"
extern const char kAudioInterfaceEntryPoint[];  // "mvAFXEntryPoint"
#define AUDIO_REQUEST_CAPS 0x1502               // 5378
typedef DWORD(WINAPI* PFN_mvAFXEntryPoint)(DWORD dwZero, DWORD dwRequest, DWORD* pCaps);

// The capacity of the category set of PinMgrTypesRequest.
constexpr DWORD PIN_TYPES_SLOTS = 20;

// One broadcast, built by its sender on its own stack, zero-filled, with the
// code and the fields that the code needs. The dispatcher writes result
// codes into dwResult; senders that report a result return it.
struct PlugInBroadcast {
  DWORD dwCode;                             // request or message code
  DWORD dwResult;                           // 0 at the start
  PinMgrContext* pManager;                  // all codes but 263, 386, 390, 527, 529, 530
  PinMgrTypesRequest* pTypesRequest;        // 263
  PinMgrListRequest* pListRequest;          // 264, 265, 516, 517 (16-byte header form); null
                                            // for the close's 517: every plug-in
  PinMgrWindowRequest* pWindowRequest;      // 386
  PinMgrResourceRequest* pResourceRequest;  // 387
  PinMgrValueRequest* pValueRequest;        // 266, 388, 389
  PinTextRecord TextMsg;                    // 390
  PinVideoFormatRecord FormatMsg;           // 527
  PinFrameRecord FrameMsg;                  // 528
  PinDeviceStateRecord DeviceStateMsg;      // 530
};

// The TraverseProc of every broadcast: pBody is a PlugInContext, pUser the
// PlugInBroadcast. Returns 0 to stop the walk, non-zero to go on; 0 at once
// for a bad plug-in record (null, all ones, not "PICT") or a bad broadcast.
// Codes it does not handle (385 and 391 among them) return 1 with nothing
// done. Code 260 (attachment) unloads each device-specific plug-in, its
// stream worker ended first, before it removes and frees the record, and
// activates each enabled catalogue plug-in.
BOOL PlugInsTraverseProc(void* pPlugIn, ULONG_PTR pBroadcast);

// Walks the manager's PlugInList with pBroadcast and returns its dwResult.
DWORD RunPlugInBroadcast(PinMgrContext* pManager, PlugInBroadcast* pBroadcast);

// Loads the audio interface library, asks it for its capability bits into
// *pCaps and frees it again. Returns 1 when the library is there, has the
// export and answers 0; 0 otherwise. *pCaps is cleared before the library is
// asked, so bits of an earlier probe never stay. Nothing of the library stays
// loaded.
BOOL ProbeAudioInterface(DWORD* pCaps);

// Per-plug-in frame timing (the PIN_PROCESS_FRAME dispatch): while a hook is
// installed it is called right before and right after each PIN_PROCESS_FRAME
// call with the plug-in record; without one the dispatch pays a single test.
// Install and remove it while no frame is being dispatched.
enum PlugInFramePhase : DWORD { PLUGIN_FRAME_BEFORE = 0, PLUGIN_FRAME_AFTER = 1 };
typedef void (*PlugInFrameHook)(const PlugInContext* pPlugIn, DWORD dwPhase, void* pUser);
void SetPlugInFrameHook(PlugInFrameHook pfnHook, void* pUser);

#endif  // MVFX_PLUGINS_DISPATCHER_H
