// The manager context: what one PIN_MGR_OPEN gives the host, passed back with
// every later request until PIN_MGR_CLOSE. It holds the product's plug-ins
// key, the plug-in, device and registry key lists, the locks that guard them
// and the stream bookkeeping.
//
// Lock order: hDeviceListMutex, then hPlugInListMutex (each taken with a bound
// of LIST_MUTEX_TIMEOUT_MS), then a device's listener mutex; the process-wide
// stream semaphore is taken without a time limit and only for short stretches.
#ifndef MVFX_MGR_CONTEXT_H
#define MVFX_MGR_CONTEXT_H

#include "model/tags.h"
#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

struct DeviceContext;

constexpr DWORD PRODUCT_CCH = 256;  // product name, with its terminator

// One open manager (tag "PNMG"), a zero-filled block from the process heap.
struct PinMgrContext {
  DWORD dwTag;                   // "PNMG"; cleared by the close
  WCHAR szProduct[PRODUCT_CCH];  // product name: plug-ins key and settings locations
  HKEY hPlugInsKey;              // the product's plug-ins key, KEY_READ, for the context's life
  TaggedList DeviceList;         // DeviceContext records, at most one
  DeviceContext*
      pDevice;  // the attached camera, or null (shared word; changed under the stream semaphore)
  HANDLE hDeviceListMutex;  // guards DeviceList and pDevice
  TaggedList PlugInList;    // PlugInContext records: the catalogue and device-specific ones
  DWORD bDeviceActive;      // 1 while the driver reports the attached camera active (shared word)
  HANDLE hPlugInListMutex;  // guards broadcasts over PlugInList that change it
  DWORD nStreamUsers;       // plug-ins that want frames (under the stream semaphore)
  HANDLE hStreamEvent;      // auto-reset; registered with the driver while frames are wanted
  DWORD bStreamOn;          // 1 while hStreamEvent is registered with the driver
  DWORD dwHostValue;        // the host's value from the open request, handed to plug-ins
  DWORD bAudioEffects;      // result of the audio interface probe
  DWORD dwAudioCaps;        // capability bits of the audio interface probe
  TaggedList RegKeyList;    // RegKeyHandle records of the plug-ins' registry service
  DWORD bFormatAnnounced;   // 1 once the current video format went to the plug-ins
};

// Bound of every wait for a list mutex, in milliseconds. A variable only so
// that tests of the timeout paths need not wait ten seconds.
extern DWORD g_dwListMutexTimeoutMs;
constexpr DWORD LIST_MUTEX_TIMEOUT_MS = 10000;

// A context pointer that may be followed: not null, not all ones, tagged "PNMG".
inline bool IsManagerContext(const PinMgrContext* pContext) {
  return !IsBadPointer(pContext) && pContext->dwTag == TAG_MANAGER;
}

// Closes a handle field and clears it in one step; an empty field is left
// alone, so teardown works on half-built records too.
inline void CloseIfSet(HANDLE& h) {
  if (h != nullptr) {
    CloseHandle(h);
    h = nullptr;
  }
}

// Request handlers of this folder.
DWORD OpenManager(void* pRecord);
DWORD CloseManager(PinMgrContext* pContext);

// The rest of a close that was left to the device threads still holding the
// context (model/manager_hold.h), run by the last of them once it has left
// every plug-in call; it frees the block. The close (mgr) registers it
// before the first context is handed out, as this layer cannot name it.
typedef void (*PFN_FinishLeftClose)(PinMgrContext* pContext);
void SetLeftCloseFinisher(PFN_FinishLeftClose pfnFinish);

#endif  // MVFX_MGR_CONTEXT_H
