// Activation, unloading and the stream worker of a plug-in, and the stream
// subscription checks that they and the dispatcher share.
#include "plugins/activation.h"

#include "driver/camsvc.h"
#include "driver/served_format.h"
#include "model/device.h"
#include "plugins/protocol.h"
#include "settings/regservice.h"
#include "settings/settings.h"
#include "stream/stream.h"
#include "support/shared_word.h"

namespace {

constexpr DWORD kSettingsTextCch = 128;  // camera name and path in PinSettingsRecord

bool IsPlugInContext(const PlugInContext* pPlugIn) {
  return !IsBadPointer(pPlugIn) && pPlugIn->dwTag == TAG_PLUGIN;
}

// The attached camera's path, or null when no valid camera record is
// attached. The caller holds the stream semaphore.
const WCHAR* AttachedDevicePath(PinMgrContext* pManager) {
  DeviceContext* pDevice = LoadSharedWord(pManager->pDevice);
  if (!IsDeviceContext(pDevice)) return nullptr;
  return pDevice->szDevicePath;
}

bool CreateEventIfMissing(HANDLE& hEvent) {
  if (hEvent == nullptr) hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return hEvent != nullptr;
}

void SendStreamEvent(PlugInContext* pPlugIn, DWORD dwMessage, HANDLE hEvent, DWORD dwKind) {
  PinStreamEventRecord record = {sizeof record, hEvent, dwKind};
  DWORD dwAnswer;
  SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, dwMessage, &record, &dwAnswer);
}

// Ends the plug-in's worker and closes its handle. The worker gives up as
// soon as it sees its stop event, also right after it got the stream
// semaphore, so it is waited for until it has ended: past the usual bound
// only while a holder of the semaphore keeps it. It never outlives the
// record it serves.
void StopWorker(PlugInContext* pPlugIn) {
  if (pPlugIn->hWorkerThread == nullptr) return;
  if (pPlugIn->hWorkerStop != nullptr) SetEvent(pPlugIn->hWorkerStop);
  if (WaitForSingleObject(pPlugIn->hWorkerThread, g_dwListMutexTimeoutMs) == WAIT_TIMEOUT) {
    OutputDebugStringW(WTEXT("UnloadPlugIn - the stream worker has not ended yet; waiting on"));
    WaitForSingleObject(pPlugIn->hWorkerThread, INFINITE);
  }
  CloseIfSet(pPlugIn->hWorkerThread);
}

// The worker's answer to one of the plug-in's stream events, under the
// stream semaphore; false when the worker is to end.
bool CountStreamEvent(PinMgrContext* pManager, PlugInContext* pPlugIn, HANDLE hStop, bool bOn) {
  if (!AcquireStreamSemaphore()) return false;
  if (WaitForSingleObject(hStop, 0) == WAIT_OBJECT_0) {
    ReleaseStreamSemaphore();
    return false;
  }
  if (bOn) {
    // A plug-in is one stream user however often it asks: a second count
    // could never be taken back, as the plug-in has one flag and one
    // stream-off event, and the subscription would outlive it.
    if (pPlugIn->bStreaming != 1) {
      // The count first: whoever sees the flag without the semaphore also
      // sees the count that goes with it.
      WriteStreamWord(pManager->nStreamUsers, pManager->nStreamUsers + 1);
      WriteStreamWord(pPlugIn->bStreaming, 1);
    }
    SubscribeStreamLocked(pManager);
  } else if (pPlugIn->bStreaming == 1) {
    WriteStreamWord(pManager->nStreamUsers, pManager->nStreamUsers - 1);
    WriteStreamWord(pPlugIn->bStreaming, 0);
    UnsubscribeStreamLocked(pManager);
  }
  ReleaseStreamSemaphore();
  return true;
}

}  // namespace

DWORD ActivatePlugIn(PinMgrContext* pManager, PlugInContext* pPlugIn) {
  if (IsBadPointer(pManager) || !IsPlugInContext(pPlugIn)) return 0;
  LifecycleSection section(pPlugIn);
  if (!section.Held()) return PIN_ERR_FAILED;
  PFN_MvFxPlugInEntryPoint pfnEntryPoint;
  DWORD hInstance;
  ReadPlugInModule(pPlugIn, &pfnEntryPoint, &hInstance);
  if (pfnEntryPoint == nullptr) return PIN_REG_ERR_NO_DEVICE;
  DeviceContext* pDevice = pManager->pDevice;
  if (!IsDeviceContext(pDevice)) return PIN_ERR_FAILED;
  pDevice->pStartingPlugIn = pPlugIn;

  if (!CreateEventIfMissing(pPlugIn->hWorkerStop) ||
      !CreateEventIfMissing(pPlugIn->hStreamOnEvent) ||
      !CreateEventIfMissing(pPlugIn->hStreamOffEvent))
    return PIN_ERR_FAILED;
  if (pPlugIn->hWorkerThread == nullptr) {
    // The worker is handed its plug-in and manager as its argument, so the
    // activation need not wait for it to read them anywhere.
    auto* pStart = static_cast<StreamWorkerStart*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(StreamWorkerStart)));
    if (pStart == nullptr) return PIN_ERR_FAILED;
    pStart->pManager = pManager;
    pStart->pPlugIn = pPlugIn;
    uintptr_t hThread = _beginthreadex(nullptr, 0, PlugInStreamThreadProc, pStart, 0, nullptr);
    if (hThread == 0) {
      HeapFree(GetProcessHeap(), 0, pStart);
      return PIN_ERR_FAILED;
    }
    pPlugIn->hWorkerThread = reinterpret_cast<HANDLE>(hThread);
  }

  SendStreamEvent(pPlugIn, PIN_SET_STREAM_EVENT, pPlugIn->hStreamOnEvent, PIN_STREAM_ON);
  SendStreamEvent(pPlugIn, PIN_SET_STREAM_EVENT, pPlugIn->hStreamOffEvent, PIN_STREAM_OFF);

  PinSettingsRecord settings = {};
  settings.dwSize = sizeof settings;
  if (!CopyBoundedText(settings.szDeviceName, kSettingsTextCch, pDevice->szName, DEVICE_TEXT_CCH) ||
      !CopyBoundedText(settings.szDevicePath, kSettingsTextCch, pDevice->szDevicePath,
                       DEVICE_TEXT_CCH))
    return PIN_ERR_FAILED;
  settings.pMachineKey = pPlugIn->pMachineKey;
  settings.pUserKey = pPlugIn->pUserKey;
  BOOL bSettings =
      GetPlugInSettings(pManager, pPlugIn->szLibPath, &settings.pMachineKey, &settings.pUserKey,
                        settings.szCommonFolder, settings.szUserFolder, settings.szLibFolder,
                        &settings.pfnRegService);
  pPlugIn->pMachineKey = settings.pMachineKey;
  pPlugIn->pUserKey = settings.pUserKey;
  if (!bSettings) return PIN_ERR_PLUGIN_INIT;
  settings.pManager = pManager;
  DWORD dwAnswer = 0;
  SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_SET_SETTINGS, &settings, &dwAnswer);
  if (dwAnswer != 0) return PIN_ERR_PLUGIN_INIT;

  const VideoFormat camera = ReadVideoFormat(pDevice);
  if (camera.qwFrameInterval == 0) return 0;
  // A format that the manager does not serve is not announced (the frame
  // thread says why); a served one with the image size its sides give.
  PinVideoFormatRecord format = {};
  if (!AnnouncedCameraFormat(camera, &format)) return 0;
  StoreSharedWord(pManager->bFormatAnnounced, DWORD{0});
  SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_VIDEO_FORMAT, &format, &dwAnswer);
  DWORD dwResult = dwAnswer != 0 ? PIN_ERR_PLUGIN_CALL : 0;
  SignalEventListeners(pDevice, PIN_EVENT_FORMAT_READY);
  MarkFormatDirty(pDevice);
  return dwResult;
}

DWORD UnloadPlugIn(PinMgrContext* pManager, PlugInContext* pPlugIn) {
  if (!IsPlugInContext(pPlugIn)) return 0;
  LifecycleSection section(pPlugIn);
  if (!section.Held()) return PIN_ERR_FAILED;
  DWORD dwResult = 0;
  if (pPlugIn->pMachineKey != nullptr || pPlugIn->pUserKey != nullptr) {
    if (!ClosePlugInRegKeys(pManager, &pPlugIn->pMachineKey, &pPlugIn->pUserKey))
      dwResult = PIN_ERR_FAILED;
  }
  PFN_MvFxPlugInEntryPoint pfnEntryPoint;
  DWORD hInstance;
  ReadPlugInModule(pPlugIn, &pfnEntryPoint, &hInstance);
  const bool bLoaded = pfnEntryPoint != nullptr;
  DWORD dwAnswer = 0;
  if (bLoaded && ReadStreamWord(pPlugIn->bStreaming) == 1)
    SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_STREAM_END, nullptr, &dwAnswer);

  // The worker, the stream users and the events go whether or not a library
  // is loaded: a reset may have left an activated plug-in without one.
  StopWorker(pPlugIn);
  if (!IsBadPointer(pManager)) DropStreamUser(pManager, pPlugIn);
  if (pPlugIn->hStreamOnEvent != nullptr) {
    if (bLoaded)
      SendStreamEvent(pPlugIn, PIN_RELEASE_STREAM_EVENT, pPlugIn->hStreamOnEvent, PIN_STREAM_ON);
    CloseIfSet(pPlugIn->hStreamOnEvent);
  }
  if (pPlugIn->hStreamOffEvent != nullptr) {
    if (bLoaded)
      SendStreamEvent(pPlugIn, PIN_RELEASE_STREAM_EVENT, pPlugIn->hStreamOffEvent, PIN_STREAM_OFF);
    CloseIfSet(pPlugIn->hStreamOffEvent);
  }
  CloseIfSet(pPlugIn->hWorkerStop);
  if (!bLoaded) return dwResult;

  SendPlugInMessage(pPlugIn, PLUGIN_NEEDS_LOADED, 0, PIN_UNINIT, nullptr, &dwAnswer);
  if (dwAnswer != 0) dwResult = PIN_ERR_PLUGIN_CALL;
  FreePlugInModule(pPlugIn);
  return dwResult;
}

unsigned WINAPI PlugInStreamThreadProc(void* pArgument) {
  auto* pStart = static_cast<StreamWorkerStart*>(pArgument);
  if (IsBadPointer(pStart)) return 0;
  PinMgrContext* pManager = pStart->pManager;
  PlugInContext* pPlugIn = pStart->pPlugIn;
  HeapFree(GetProcessHeap(), 0, pStart);
  if (IsBadPointer(pManager) || !IsPlugInContext(pPlugIn)) return 0;

  // The three handles live until the unload, which ends this thread first.
  const HANDLE ahWait[3] = {pPlugIn->hWorkerStop, pPlugIn->hStreamOnEvent,
                            pPlugIn->hStreamOffEvent};
  for (;;) {
    DWORD dwWait = WaitForMultipleObjects(3, ahWait, FALSE, INFINITE);
    if (dwWait == WAIT_OBJECT_0 + 1 || dwWait == WAIT_OBJECT_0 + 2) {
      if (!CountStreamEvent(pManager, pPlugIn, ahWait[0], dwWait == WAIT_OBJECT_0 + 1)) return 0;
      continue;
    }
    // The stop event, or a wait that failed: a handle of the wait set is gone.
    return 0;
  }
}

void SubscribeStreamLocked(PinMgrContext* pManager) {
  if (pManager->bStreamOn != 0 || pManager->nStreamUsers == 0) return;
  const WCHAR* pszPath = AttachedDevicePath(pManager);
  if (pszPath == nullptr || pszPath[0] == 0) return;
  StreamSubscriptionLocked(pManager, pszPath, STREAM_SUBSCRIPTION_TURN_ON, nullptr);
}

void UnsubscribeStreamLocked(PinMgrContext* pManager) {
  if (pManager->bStreamOn != 1 || pManager->nStreamUsers != 0) return;
  const WCHAR* pszPath = AttachedDevicePath(pManager);
  if (pszPath == nullptr) return;  // no camera: the subscription stays on record
  StreamSubscriptionLocked(pManager, pszPath, STREAM_SUBSCRIPTION_SYNC, nullptr);
}

void SubscribeStream(PinMgrContext* pManager) {
  if (IsBadPointer(pManager) || !AcquireStreamSemaphore()) return;
  SubscribeStreamLocked(pManager);
  ReleaseStreamSemaphore();
}

void UnsubscribeStream(PinMgrContext* pManager) {
  if (IsBadPointer(pManager) || !AcquireStreamSemaphore()) return;
  UnsubscribeStreamLocked(pManager);
  ReleaseStreamSemaphore();
}

void DropStreamUser(PinMgrContext* pManager, PlugInContext* pPlugIn) {
  if (IsBadPointer(pManager) || !AcquireStreamSemaphore()) return;
  if (pPlugIn->bStreaming == 1) {
    if (pManager->nStreamUsers != 0)
      WriteStreamWord(pManager->nStreamUsers, pManager->nStreamUsers - 1);
    WriteStreamWord(pPlugIn->bStreaming, 0);
  }
  UnsubscribeStreamLocked(pManager);
  ReleaseStreamSemaphore();
}
