// PlugInsTraverseProc: what each broadcast does to each plug-in, and the
// probe of the audio interface library.
#include "plugins/dispatcher.h"

#include <atomic>

#include "model/device.h"
#include "plugins/activation.h"
#include "plugins/guarded_call.h"
#include "plugins/protocol.h"
#include "support/shared_word.h"

const WCHAR kAudioInterfaceLibrary[] = WTEXT("MvAudIfc.dll");
const char kAudioInterfaceEntryPoint[] = "mvAFXEntryPoint";

namespace {

// Names that the debug output gives a failed load.
constexpr char kInitCaller[] = "PlugInsTraverseProc(PIN_INIT)";
constexpr char kResourceCaller[] = "PlugInsTraverseProc(PIN_MGR_GET_PLUGIN_RESOURCE)";
constexpr char kResetCaller[] = "PlugInsTraverseProc(PIN_RESET_DEFAULT_VALUE)";

constexpr BOOL kGoOn = 1;
constexpr BOOL kStop = 0;
constexpr DWORD kEntryBytes = sizeof(PlugInEntry);
constexpr DWORD kTextCch = 256;

std::atomic<PlugInFrameHook> g_pfnFrameHook{nullptr};
void* g_pFrameHookUser = nullptr;

// The attached camera's record, or null.
DeviceContext* AttachedDevice(PinMgrContext* pManager) {
  if (IsBadPointer(pManager)) return nullptr;
  DeviceContext* pDevice = LoadSharedWord(pManager->pDevice);
  return IsDeviceContext(pDevice) ? pDevice : nullptr;
}

// Entries that a list request's size holds ((dwSize - 16) / 520), and those
// of a value request ((dwSize - 8) / 520). A request is worked on only up to
// the smaller of this and its nEntries.
DWORD ListCapacity(const PinMgrListRequest* pRequest) {
  const DWORD cbHeader = offsetof(PinMgrListRequest, aEntries);
  return pRequest->dwSize < cbHeader ? 0 : (pRequest->dwSize - cbHeader) / kEntryBytes;
}
DWORD ValueCapacity(const PinMgrValueRequest* pRequest) {
  const DWORD cbHeader = offsetof(PinMgrValueRequest, aEntries);
  return pRequest->dwSize < cbHeader ? 0 : (pRequest->dwSize - cbHeader) / kEntryBytes;
}
DWORD Clamp(DWORD nEntries, DWORD nCapacity) { return nEntries < nCapacity ? nEntries : nCapacity; }

// True when a message was sent and refused.
bool Refused(PlugInSend send, DWORD dwAnswer) { return send == PLUGIN_SENT && dwAnswer != 0; }

bool IsAudioDependent(DWORD dwPlugInId) {
  return dwPlugInId == PIN_PLUGIN_AUDIO_A || dwPlugInId == PIN_PLUGIN_AUDIO_B ||
         dwPlugInId == PIN_PLUGIN_AUDIO_C;
}

// PIN_MGR_ATTACH_DEVICE: device-specific records go (unloaded first, so that no worker or
// library outlives them); enabled catalogue records are activated.
BOOL OnAttach(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pManager)) return kStop;
  if (pPlugIn->dwOrigin == PIN_ORIGIN_DEVICE) {
    UnloadPlugIn(pManager, pPlugIn);
    if (!TaggedListRemove(&pManager->PlugInList, pPlugIn)) return kStop;
    return kGoOn;
  }
  if (LoadSharedWord(pPlugIn->dwState) == 1)
    pBroadcast->dwResult = ActivatePlugIn(pManager, pPlugIn);
  return kGoOn;
}

// PIN_MGR_GET_PLUGIN_TYPES: the category set, in order of first occurrence, at most twenty.
BOOL OnTypes(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrTypesRequest* pRequest = pBroadcast->pTypesRequest;
  if (IsBadPointer(pRequest)) return kStop;
  DWORD nTypes = Clamp(pRequest->nTypes, PIN_TYPES_SLOTS);
  for (DWORD i = 0; i < nTypes; ++i)
    if (pRequest->adwTypes[i] == pPlugIn->dwCategory) return kGoOn;
  // A category beyond the twentieth is left out of the set.
  if (nTypes < PIN_TYPES_SLOTS) {
    pRequest->adwTypes[nTypes] = pPlugIn->dwCategory;
    pRequest->nTypes = nTypes + 1;
  }
  return kGoOn;
}

// PIN_MGR_GET_PLUGIN_COUNT, PIN_MGR_GET_PLUGIN_LIST: counted or listed when selected by category,
// mode and the audio filter.
BOOL OnCountOrList(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrListRequest* pRequest = pBroadcast->pListRequest;
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pRequest) || IsBadPointer(pManager)) return kStop;
  if (pPlugIn->dwCategory != pRequest->dwCategory) return kGoOn;

  bool bSelected;
  switch (pRequest->dwMode) {
    case PIN_LIST_DEVICE:
      bSelected = pPlugIn->dwOrigin == PIN_ORIGIN_DEVICE;
      break;
    case PIN_LIST_ALL:
      bSelected = true;
      break;
    case PIN_LIST_CATALOGUE:
      bSelected = pPlugIn->dwOrigin != PIN_ORIGIN_DEVICE;
      break;
    default:
      bSelected = false;
      break;
  }
  // The count asks the audio interface again each time; the list uses what
  // the last count found.
  if (bSelected && pRequest->dwMode != PIN_LIST_DEVICE && IsAudioDependent(pPlugIn->dwPlugInId)) {
    if (pBroadcast->dwCode == PIN_MGR_GET_PLUGIN_COUNT)
      pManager->bAudioEffects = ProbeAudioInterface(&pManager->dwAudioCaps);
    if (pManager->bAudioEffects == 1 && (pManager->dwAudioCaps & 3) == 0) bSelected = false;
  }
  if (!bSelected) return kGoOn;

  if (pBroadcast->dwCode == PIN_MGR_GET_PLUGIN_COUNT) {
    ++pRequest->nEntries;
  } else if (pRequest->nEntries < ListCapacity(pRequest)) {
    // A plug-in beyond the slots that the size holds is left out.
    pRequest->aEntries[pRequest->nEntries].dwPlugInId = pPlugIn->dwPlugInId;
    ++pRequest->nEntries;
  }
  return kGoOn;
}

// PIN_MGR_SET_PLUGIN_STATE: enabled state, activation or deactivation for the attached camera.
BOOL OnSetState(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrValueRequest* pRequest = pBroadcast->pValueRequest;
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pRequest) || IsBadPointer(pManager)) return kStop;
  DWORD nEntries = Clamp(pRequest->nEntries, ValueCapacity(pRequest));
  for (DWORD i = 0; i < nEntries; ++i) {
    PlugInEntry& entry = pRequest->aEntries[i];
    if (entry.dwPlugInId != pPlugIn->dwPlugInId) continue;
    StoreSharedWord(pPlugIn->dwState, entry.dwValue);
    DeviceContext* pDevice = AttachedDevice(pManager);
    if (pDevice == nullptr) continue;
    DWORD& nFormat = pDevice->anFormatRequests[pPlugIn->dwFormatIndex % DEVICE_REQUEST_SLOTS];
    DWORD& nSize = pDevice->anSizeRequests[pPlugIn->dwSizeIndex % DEVICE_REQUEST_SLOTS];
    DWORD dwAnswer = 0;
    if (entry.dwValue == 1) {
      pBroadcast->dwResult = ActivatePlugIn(pManager, pPlugIn);
      ++nFormat;
      ++nSize;
      PinDeviceStateRecord state = {sizeof state,
                                    static_cast<BOOL>(LoadSharedWord(pManager->bDeviceActive))};
      SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_DEVICE_STATE, &state, &dwAnswer);
    } else {
      // A counter already at 0 stays there: disabling a plug-in that was
      // never enabled must not wrap it round.
      if (nFormat != 0) --nFormat;
      if (nSize != 0) --nSize;
      PlugInSend send =
          SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_DEACTIVATE, nullptr, &dwAnswer);
      if (send == PLUGIN_NOT_READY)
        pBroadcast->dwResult = PIN_ERR_FAILED;
      else if (dwAnswer != 0)
        pBroadcast->dwResult = PIN_ERR_PLUGIN_CALL;
      DropStreamUser(pManager, pPlugIn);
    }
  }
  return kGoOn;
}

// PIN_MGR_SET_PLUGIN_WINDOW: the addressed plug-in gets the host's window request.
BOOL OnWindow(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrWindowRequest* pRequest = pBroadcast->pWindowRequest;
  if (IsBadPointer(pRequest)) return kStop;
  if (pRequest->dwPlugInId != pPlugIn->dwPlugInId) return kGoOn;
  PinWindowRecord window = {sizeof window, pRequest->dwWindowParam, pRequest->dwWindowAction,
                            pRequest->hWnd};
  DWORD dwAnswer = 0;
  if (SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_SET_WINDOW, &window, &dwAnswer) ==
      PLUGIN_NOT_READY)
    return kStop;
  if (dwAnswer != 0 || (pRequest->dwWindowAction != 1 && !IsWindow(window.hWnd))) {
    pBroadcast->dwResult = PIN_ERR_PLUGIN_WINDOW;
    return kStop;
  }
  if (pRequest->dwWindowAction == 0) pRequest->hWnd = window.hWnd;
  return kStop;
}

// PIN_MGR_GET_PLUGIN_RESOURCE: the addressed plug-in's resource text, from a library loaded for
// this call when the plug-in has none loaded.
BOOL OnResource(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrResourceRequest* pRequest = pBroadcast->pResourceRequest;
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pRequest) || IsBadPointer(pManager)) return kStop;
  if (pRequest->dwPlugInId != pPlugIn->dwPlugInId) return kGoOn;

  PinResourceRecord resource = {};
  resource.dwSize = sizeof resource;
  resource.dwResourceId = pRequest->dwResourceId;
  resource.dwHostValue = pManager->dwHostValue;
  DWORD dwAnswer = 0;
  if (SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 1, PIN_GET_RESOURCE, &resource, &dwAnswer) ==
      PLUGIN_NOT_READY) {
    // Not loaded (or being loaded or unloaded on another thread): a library
    // of this call's own, which no other thread can free under it.
    HMODULE hModule;
    PFN_MvFxPlugInEntryPoint pfnEntryPoint;
    if (!LoadPlugInLibrary(pPlugIn->szLibPath, kResourceCaller, &hModule, &pfnEntryPoint)) {
      pBroadcast->dwResult = PIN_ERR_LOAD_PLUGIN;
      return kStop;
    }
    dwAnswer = CallPlugInGuarded(pPlugIn->szLibPath, pfnEntryPoint, 0, PIN_GET_RESOURCE, &resource);
    FreeLibrary(hModule);
  }
  if (dwAnswer != 0) {
    pBroadcast->dwResult = PIN_ERR_PLUGIN_RESOURCE;
  } else if (!CopyBoundedText(pRequest->szResource, kTextCch, resource.szResource, kTextCch)) {
    pBroadcast->dwResult = PIN_ERR_FAILED;
  }
  return kStop;
}

// PIN_MGR_SET_PLUGIN_VALUE, PIN_MGR_GET_PLUGIN_VALUE: values of the addressed plug-ins; plug-in
// PIN_PLUGIN_EXCLUSIVE with value 1 takes every frame for itself.
BOOL OnValue(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrValueRequest* pRequest = pBroadcast->pValueRequest;
  if (IsBadPointer(pRequest)) return kStop;
  const bool bSet = pBroadcast->dwCode == PIN_MGR_SET_PLUGIN_VALUE;
  DWORD nEntries = Clamp(pRequest->nEntries, ValueCapacity(pRequest));
  for (DWORD i = 0; i < nEntries; ++i) {
    PlugInEntry& entry = pRequest->aEntries[i];
    if (entry.dwPlugInId != pPlugIn->dwPlugInId) continue;
    PinValueRecord value = {sizeof value, bSet ? entry.dwValue : 0};
    DWORD dwAnswer = 0;
    if (SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0,
                          bSet ? PIN_SET_VALUE : PIN_GET_VALUE, &value,
                          &dwAnswer) == PLUGIN_NOT_READY)
      return kStop;
    if (dwAnswer != 0) {
      pBroadcast->dwResult = PIN_ERR_PLUGIN_CALL;
      return kStop;
    }
    if (!bSet) entry.dwValue = value.dwValue;
    DeviceContext* pDevice = AttachedDevice(pBroadcast->pManager);
    if (pPlugIn->dwPlugInId == PIN_PLUGIN_EXCLUSIVE && pDevice != nullptr) {
      if (value.dwValue == 1) {
        StoreSharedWord(pDevice->bExclusivePlugIn, DWORD{1});
        MarkFormatDirty(pDevice);
      } else {
        StoreSharedWord(pDevice->bExclusivePlugIn, DWORD{0});
      }
    }
  }
  return kGoOn;
}

// PIN_INIT: the addressed plug-ins are loaded, queried and initialised.
BOOL OnInit(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrListRequest* pRequest = pBroadcast->pListRequest;
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pRequest) || IsBadPointer(pManager)) return kStop;
  DWORD nEntries = Clamp(pRequest->nEntries, ListCapacity(pRequest));
  for (DWORD i = 0; i < nEntries; ++i) {
    const PlugInEntry& entry = pRequest->aEntries[i];
    if (pRequest->dwCategory != 0 && pRequest->dwCategory != pPlugIn->dwCategory) continue;
    if (entry.dwPlugInId != pPlugIn->dwPlugInId) continue;

    LifecycleSection section(pPlugIn);
    if (!section.Held()) {
      pBroadcast->dwResult = PIN_ERR_FAILED;
      continue;
    }
    PFN_MvFxPlugInEntryPoint pfnEntryPoint;
    DWORD hInstance;
    ReadPlugInModule(pPlugIn, &pfnEntryPoint, &hInstance);
    if (hInstance != 0) continue;  // initialised already
    if (pfnEntryPoint == nullptr) {
      HMODULE hModule;
      if (!LoadPlugInLibrary(pPlugIn->szLibPath, kInitCaller, &hModule, &pfnEntryPoint)) {
        pBroadcast->dwResult = PIN_ERR_LOAD_PLUGIN;
        return kStop;
      }
      PublishPlugInModule(pPlugIn, hModule, pfnEntryPoint, 0);
    }

    PinQueryRecord query = {sizeof query, 0};
    DWORD dwAnswer = 0;
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 1, PIN_QUERY, &query, &dwAnswer);
    if (dwAnswer != 0) {
      FreePlugInModule(pPlugIn);
      pBroadcast->dwResult = PIN_ERR_PLUGIN_INIT;
      return kGoOn;
    }

    PinInitRecord init = {};
    init.dwSize = sizeof init;
    init.dwHostValue = pManager->dwHostValue;
    // A text that does not fit is handed over cut; the initialisation goes on.
    if (!CopyBoundedText(init.szText, kTextCch, entry.szText, kTextCch))
      pBroadcast->dwResult = PIN_ERR_FAILED;
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_INIT, &init, &dwAnswer);
    if (dwAnswer != 0) pBroadcast->dwResult = PIN_ERR_PLUGIN_WINDOW;
    PublishPlugInInstance(pPlugIn, init.hInstance);
  }
  return kGoOn;
}

// PIN_UNINIT: the addressed plug-ins, or all of them for the close, are unloaded.
BOOL OnUninit(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrListRequest* pRequest = pBroadcast->pListRequest;
  if (IsBadPointer(pRequest)) {
    pBroadcast->dwResult = UnloadPlugIn(pBroadcast->pManager, pPlugIn);
    return kGoOn;
  }
  DWORD nEntries = Clamp(pRequest->nEntries, ListCapacity(pRequest));
  for (DWORD i = 0; i < nEntries; ++i) {
    if (pRequest->dwCategory != 0 && pRequest->dwCategory != pPlugIn->dwCategory) continue;
    if (pRequest->aEntries[i].dwPlugInId != pPlugIn->dwPlugInId) continue;
    pBroadcast->dwResult = UnloadPlugIn(pBroadcast->pManager, pPlugIn);
  }
  return kGoOn;
}

// PIN_PROCESS_FRAME: the frame, to every initialised stream user, or to plug-in
// PIN_PLUGIN_EXCLUSIVE alone while it has claimed the frames.
BOOL OnFrame(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  if (ReadStreamWord(pPlugIn->bStreaming) != 1) return kGoOn;
  DeviceContext* pDevice = AttachedDevice(pBroadcast->pManager);
  if (pDevice != nullptr && LoadSharedWord(pDevice->bExclusivePlugIn) != 0 &&
      pPlugIn->dwPlugInId != PIN_PLUGIN_EXCLUSIVE)
    return kGoOn;
  PFN_MvFxPlugInEntryPoint pfnEntryPoint;
  DWORD hInstance;
  ReadPlugInModule(pPlugIn, &pfnEntryPoint, &hInstance);
  if (hInstance == 0) return kGoOn;
  PlugInFrameHook pfnHook = g_pfnFrameHook.load(std::memory_order_acquire);
  if (pfnHook != nullptr) pfnHook(pPlugIn, PLUGIN_FRAME_BEFORE, g_pFrameHookUser);
  PinFrameRecord frame = pBroadcast->FrameMsg;
  DWORD dwAnswer = 0;
  PlugInSend send =
      SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_PROCESS_FRAME, &frame, &dwAnswer);
  if (pfnHook != nullptr) pfnHook(pPlugIn, PLUGIN_FRAME_AFTER, g_pFrameHookUser);
  if (Refused(send, dwAnswer)) pBroadcast->dwResult = PIN_ERR_PLUGIN_CALL;
  return kGoOn;
}

// PIN_STREAM_END: the end of the stream, to every initialised stream user. One that
// refuses it is dropped from the stream users for it.
BOOL OnStreamEnd(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  if (ReadStreamWord(pPlugIn->bStreaming) != 1) return kGoOn;
  DWORD dwAnswer = 0;
  PlugInSend send =
      SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_STREAM_END, nullptr, &dwAnswer);
  if (!Refused(send, dwAnswer)) return kGoOn;
  pBroadcast->dwResult = PIN_ERR_PLUGIN_CALL;
  if (pPlugIn->hStreamOffEvent != nullptr && SetEvent(pPlugIn->hStreamOffEvent)) return kGoOn;
  // Without its worker's event the plug-in is dropped here, count and all,
  // so the count of stream users can fall to 0 again.
  DropStreamUser(pBroadcast->pManager, pPlugIn);
  return kGoOn;
}

// PIN_RESET_DEFAULT_VALUE: a plug-in that is not initialised is loaded, initialised, reset,
// uninitialised and unloaded; an initialised one is reset in place.
BOOL OnReset(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinMgrContext* pManager = pBroadcast->pManager;
  if (IsBadPointer(pManager)) return kStop;
  {
    LifecycleSection section(pPlugIn);
    if (!section.Held()) {
      pBroadcast->dwResult = PIN_ERR_FAILED;
      return kGoOn;
    }
    PFN_MvFxPlugInEntryPoint pfnEntryPoint;
    DWORD hInstance;
    ReadPlugInModule(pPlugIn, &pfnEntryPoint, &hInstance);
    DWORD dwAnswer = 0;
    if (hInstance != 0) {
      // Initialised by the host: reset through its own instance and left as
      // it was, loaded and initialised, its activation untouched.
      SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, PIN_RESET_DEFAULT_VALUE, nullptr,
                        &dwAnswer);
      if (dwAnswer != 0) pBroadcast->dwResult = PIN_ERR_FAILED;
      return kGoOn;
    }
    if (pfnEntryPoint == nullptr) {
      HMODULE hModule;
      if (!LoadPlugInLibrary(pPlugIn->szLibPath, kResetCaller, &hModule, &pfnEntryPoint)) {
        pBroadcast->dwResult = PIN_ERR_LOAD_PLUGIN;
        return kStop;
      }
      PublishPlugInModule(pPlugIn, hModule, pfnEntryPoint, 0);
    }
    PinInitRecord init = {};
    init.dwSize = sizeof init;
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_INIT, &init, &dwAnswer);
    if (dwAnswer != 0) pBroadcast->dwResult = PIN_ERR_PLUGIN_WINDOW;
    PublishPlugInInstance(pPlugIn, init.hInstance);
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_RESET_DEFAULT_VALUE, nullptr, &dwAnswer);
    if (dwAnswer != 0) pBroadcast->dwResult = PIN_ERR_FAILED;
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_UNINIT, nullptr, &dwAnswer);
    FreePlugInModule(pPlugIn);
  }
  if (AttachedDevice(pManager) != nullptr) UnsubscribeStream(pManager);
  return kGoOn;
}

// PIN_MGR_SET_PLUGIN_TEXT, PIN_VIDEO_FORMAT, PIN_DEVICE_STATE: one record to every initialised
// plug-in.
BOOL OnToAllInitialised(PlugInContext* pPlugIn, PlugInBroadcast* pBroadcast) {
  PinTextRecord text;
  PinVideoFormatRecord format;
  PinDeviceStateRecord state;
  DWORD dwMessage;
  void* pRecord;
  switch (pBroadcast->dwCode) {
    case PIN_MGR_SET_PLUGIN_TEXT:
      text = pBroadcast->TextMsg;
      dwMessage = PIN_SET_TEXT;
      pRecord = &text;
      break;
    case PIN_VIDEO_FORMAT:
      format = pBroadcast->FormatMsg;
      dwMessage = PIN_VIDEO_FORMAT;
      pRecord = &format;
      break;
    default:
      state = pBroadcast->DeviceStateMsg;
      dwMessage = PIN_DEVICE_STATE;
      pRecord = &state;
      break;
  }
  DWORD dwAnswer = 0;
  PlugInSend send =
      SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_INITIALISED, 0, dwMessage, pRecord, &dwAnswer);
  if (Refused(send, dwAnswer)) pBroadcast->dwResult = PIN_ERR_PLUGIN_CALL;
  return kGoOn;
}

}  // namespace

BOOL PlugInsTraverseProc(void* pBody, ULONG_PTR pUser) {
  auto* pPlugIn = static_cast<PlugInContext*>(pBody);
  auto* pBroadcast = reinterpret_cast<PlugInBroadcast*>(pUser);
  if (IsBadPointer(pPlugIn) || pPlugIn->dwTag != TAG_PLUGIN || IsBadPointer(pBroadcast))
    return kStop;
  switch (pBroadcast->dwCode) {
    case PIN_MGR_ATTACH_DEVICE:
      return OnAttach(pPlugIn, pBroadcast);
    case PIN_MGR_GET_PLUGIN_TYPES:
      return OnTypes(pPlugIn, pBroadcast);
    case PIN_MGR_GET_PLUGIN_COUNT:
    case PIN_MGR_GET_PLUGIN_LIST:
      return OnCountOrList(pPlugIn, pBroadcast);
    case PIN_MGR_SET_PLUGIN_STATE:
      return OnSetState(pPlugIn, pBroadcast);
    case PIN_MGR_SET_PLUGIN_WINDOW:
      return OnWindow(pPlugIn, pBroadcast);
    case PIN_MGR_GET_PLUGIN_RESOURCE:
      return OnResource(pPlugIn, pBroadcast);
    case PIN_MGR_SET_PLUGIN_VALUE:
    case PIN_MGR_GET_PLUGIN_VALUE:
      return OnValue(pPlugIn, pBroadcast);
    case PIN_MGR_SET_PLUGIN_TEXT:
    case PIN_VIDEO_FORMAT:
    case PIN_DEVICE_STATE:
      return OnToAllInitialised(pPlugIn, pBroadcast);
    case PIN_INIT:
      return OnInit(pPlugIn, pBroadcast);
    case PIN_UNINIT:
      return OnUninit(pPlugIn, pBroadcast);
    case PIN_PROCESS_FRAME:
      return OnFrame(pPlugIn, pBroadcast);
    case PIN_STREAM_END:
      return OnStreamEnd(pPlugIn, pBroadcast);
    case PIN_RESET_DEFAULT_VALUE:
      return OnReset(pPlugIn, pBroadcast);
    default:
      return kGoOn;
  }
}

DWORD RunPlugInBroadcast(PinMgrContext* pManager, PlugInBroadcast* pBroadcast) {
  TaggedListTraverse(&pManager->PlugInList, PlugInsTraverseProc,
                     reinterpret_cast<ULONG_PTR>(pBroadcast));
  return pBroadcast->dwResult;
}

BOOL ProbeAudioInterface(DWORD* pCaps) {
  HMODULE hModule = LoadLibraryW(kAudioInterfaceLibrary);
  if (hModule == nullptr) return 0;
  BOOL bAnswered = 0;
  auto pfn = FunctionCast<PFN_mvAFXEntryPoint>(GetProcAddress(hModule, kAudioInterfaceEntryPoint));
  if (pfn != nullptr) {
    *pCaps = 0;
    bAnswered = pfn(0, AUDIO_REQUEST_CAPS, pCaps) == 0 ? 1 : 0;
  }
  FreeLibrary(hModule);
  return bAnswered;
}

void SetPlugInFrameHook(PlugInFrameHook pfnHook, void* pUser) {
  g_pFrameHookUser = pUser;
  g_pfnFrameHook.store(pfnHook, std::memory_order_release);
}
