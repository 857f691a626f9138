// The registry service handed to plug-ins: six operations on keys named by
// RegKeyHandle records. A key of the current user's hive is worked on in the
// process with the registry calls; every other key, and every key created or
// opened without a parent, goes to the attached camera's driver (registry
// requests 776 to 781), which answers with opaque 64-bit key values.
//
// Every record the service hands out is listed in the table of live key
// records (settings/regkey_table.h) with its route, decided once when the key
// is created or opened; an address that is not listed there is refused
// without being read. The manager's RegKeyList holds one entry per key that a
// driver gave out: its value, the record it was handed out in and the camera
// that gave it. A driver key is served only while its own camera is attached,
// so a key of one camera never reaches another camera after re-attachment.
// The manager itself is looked up among the live contexts before it is read.
//
// One process-wide lock guards every manager's RegKeyList: each walk and
// each change of a list happens under it, never a driver request or a
// registry call.
#ifndef MVFX_SETTINGS_REGSERVICE_H
#define MVFX_SETTINGS_REGSERVICE_H

#include "model/context.h"
#include "model/tags.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

constexpr DWORD REG_REQUEST_MIN_SIZE = 28;   // RegRequest.dwSize at least
constexpr DWORD REG_NAME_CCH = 256;          // key and value names, with the terminator
constexpr DWORD REG_DATA_CCH = 256;          // value text, with the terminator
constexpr DWORD REG_DATA_BYTES = 512;        // the driver request's data field
constexpr DWORD REG_QUERY_TEXT_LIMIT = 128;  // a queried text has fewer characters
constexpr DWORD REG_KEY_DEVICE_CCH = 256;    // device path kept with a driver key

// One open key (tag "RGTR"). Records handed to callers come zero-filled from
// the process heap and are freed by PIN_REG_CLOSE_KEY; plug-ins see only the
// address.
#pragma pack(push, 4)
struct RegKeyHandle {
  DWORD dwTag;      // "RGTR"
  ULONGLONG qwKey;  // user hive: the HKEY in the low 32 bits; driver: the driver's value
};
#pragma pack(pop)
static_assert(sizeof(RegKeyHandle) == 12);
static_assert(offsetof(RegKeyHandle, qwKey) == 4);

// A body of RegKeyList: a RegKeyHandle followed by the service's bookkeeping
// for one driver key. Never handed out.
struct RegKeyEntry {
  RegKeyHandle Key;                        // tag "RGTR" and the driver's value
  RegKeyHandle* pHandle;                   // the caller's record of this key
  DWORD bClosed;                           // 1 once closed in the driver by a teardown
  WCHAR szDevicePath[REG_KEY_DEVICE_CCH];  // the camera whose driver gave the key
};

#define REG_SEARCH_FIND 0    // find
#define REG_SEARCH_REMOVE 1  // find and remove

// What MatchRegKey looks for while RegKeyList is walked.
struct RegKeySearch {
  DWORD dwMode;           // REG_SEARCH_FIND or REG_SEARCH_REMOVE
  ULONGLONG qwKey;        // the value looked for, both halves
  TaggedList* pList;      // the list walked, for the removal
  DWORD bFound;           // set to 1 on a match
  RegKeyHandle* pHandle;  // in, optional: the entry must stand for this caller record
  RegKeyEntry* pEntry;    // out: the entry found (mode find only)
};

// A record pointer that may be followed: not null, not all ones, tagged "RGTR".
// For a record known to be live; a plug-in's pointer is looked up in the
// table of live key records instead.
inline bool IsRegKeyHandle(const RegKeyHandle* pKey) {
  return !IsBadPointer(pKey) && pKey->dwTag == TAG_REGKEY;
}

// RegService: the registry service, with the manager context, an operation
// PIN_REG_* and the request. Returns 0 or PIN_REG_ERR_BAD_OPERATION,
// PIN_REG_ERR_NO_MEMORY, PIN_REG_ERR_FAILED, PIN_REG_ERR_NO_DEVICE, or
// PIN_ERR_PLUGIN_INIT for a failed registry call on a user-hive key. May be
// called from any thread. Its type is PFN_RegService.
DWORD WINAPI RegService(void* pManager, DWORD dwOperation, RegRequest* pRequest);

// The TraverseProc of RegKeyList, with a RegKeySearch as pUser: 0 (stop) for
// a body that is no valid RegKeyHandle and for the first match (value equal
// in both halves and, when pHandle is given, the same caller record), after
// setting bFound and, in REG_SEARCH_REMOVE, removing it from pList; else 1.
// The caller holds the list lock.
BOOL MatchRegKey(void* pBody, ULONG_PTR pUser);

// Closes in the attached camera's driver every key that this camera gave and
// that is still open, while the camera is still attached: the close calls it
// before it tears the camera down, attachment before it replaces a camera.
// The entries stay, marked closed, until their holders close their records
// (which then costs no driver request) or the manager is closed; any other
// operation on such a key fails. Returns 1 when every close request
// succeeded (or none was needed), else 0 with the last error of the first
// failure.
BOOL CloseDeviceRegKeys(PinMgrContext* pManager);

// Closes and frees every record of the manager's RegKeyList: keys that are
// still open and belong to the attached camera are first closed as
// CloseDeviceRegKeys does. Callers' records are not freed (they stay theirs).
// Used by the close.
void FreeRegKeyList(PinMgrContext* pManager);

// Renews a machine key record that the attached camera cannot serve (its key
// was closed by a teardown, or another camera gave it): creates the key
// pszName afresh on the attached camera (776 without a parent) and puts the
// new value into the same record and its entry, so that the holder's address
// stays good. A record that can be served, or that is no driver key, is left
// alone. Returns 0 when the record can now be served, else a service result
// (PIN_REG_ERR_NO_DEVICE, PIN_REG_ERR_FAILED).
DWORD RenewRegKey(PinMgrContext* pManager, RegKeyHandle* pKey, const WCHAR* pszName, DWORD cbName);

// Closes the two settings keys of one plug-in and frees their records, for
// its unloading: the machine key through the driver when its camera is
// attached (otherwise its record is only freed, the driver having closed it
// already or being gone), the user key with RegCloseKey; both slots are
// cleared in every case. Returns 1, or 0 when a close failed (the last error
// says why: the registry's code, or that of the driver request).
BOOL ClosePlugInRegKeys(PinMgrContext* pManager, RegKeyHandle** ppMachineKey,
                        RegKeyHandle** ppUserKey);

#endif  // MVFX_SETTINGS_REGSERVICE_H
