// The plug-in catalogue: one registry subkey per installed plug-in under the
// product's plug-ins key, each holding the binary value "PlugInRegInfo". The
// catalogue is read once per manager context into PlugInContext records; the
// libraries are loaded later, on demand.
#ifndef MVFX_MGR_CATALOGUE_H
#define MVFX_MGR_CATALOGUE_H

#include "mvfx/catalogue.h"
#include "mvfxrt/win32.h"
#include "support/tagged_list.h"

struct RegKeyHandle;

constexpr DWORD PLUGIN_REQUEST_SLOTS = 4;  // entries of the device's format and size counters
extern const WCHAR kPlugInRegInfoValue[];  // PIN_REG_INFO_VALUE

// Builds the product's plug-ins key path (PIN_PLUGINS_KEY_PREFIX, product,
// PIN_PLUGINS_KEY_SUFFIX) in szPath. False, with ERROR_INSUFFICIENT_BUFFER as
// the last error, when the path would be longer than PIN_PLUGINS_KEY_MAX_CCH
// characters (a product name of more than PIN_PRODUCT_NAME_MAX_CCH).
bool BuildPlugInsKeyPath(const WCHAR* pszProduct, WCHAR (&szPath)[PIN_PLUGINS_KEY_MAX_CCH + 1]);

#define PIN_ORIGIN_CATALOGUE 0  // read from the catalogue
#define PIN_ORIGIN_DEVICE 1     // added for the attached camera

// One plug-in (tag "PICT"), a body in the manager's plug-in list.
struct PlugInContext {
  DWORD dwTag;                           // "PICT"
  DWORD dwPlugInId;                      // from the catalogue entry
  DWORD dwOrigin;                        // PIN_ORIGIN_CATALOGUE or PIN_ORIGIN_DEVICE
  DWORD dwCategory;                      // from the catalogue entry
  WCHAR szLibPath[PLUGIN_LIB_PATH_CCH];  // library path given to LoadLibraryW
  DWORD dwSizeIndex;                     // slot in the device's size counters, 0 to 3
  DWORD dwFormatIndex;                   // slot in the device's format counters, 0 to 3
  DWORD dwOrder;                         // order key
  HMODULE hModule;                       // loaded library, null while not loaded
  FARPROC pfnEntryPoint;                 // MvFxPlugInEntryPoint, null while not loaded
  DWORD hInstance;            // instance value returned to PIN_INIT, 0 while not initialised
  RegKeyHandle* pMachineKey;  // machine-wide settings key record, or null
  RegKeyHandle* pUserKey;     // per-user settings key record, or null
  HANDLE hStreamOnEvent;      // set by the plug-in when it wants frames
  HANDLE hStreamOffEvent;     // set by the plug-in when it no longer wants frames
  HANDLE hWorkerThread;       // the plug-in's stream worker, or null
  HANDLE hWorkerStop;         // stops the stream worker
  DWORD bStreaming;           // 1 while counted among the stream users
  DWORD dwState;              // 1 enabled for the attached camera, else disabled (shared word)
  // Calls into the plug-in and its lifecycle sections (plugins/protocol.cpp).
  DWORD dwCalls;  // calls running into it, plus a flag bit while a section holds or awaits it
  DWORD dwSectionOwner;   // thread id of the section's owner, 0 when none
  DWORD nSectionDepth;    // nesting of the owner's sections
  DWORD nSectionWaiters;  // threads waiting to start a section
};

// The procedure that EnumPlugInRegInfo calls for each valid entry. Returns
// non-zero to go on, 0 to stop. Sets *pbDeleted when it deleted hSubKey.
typedef BOOL (*PlugInRegInfoProc)(HKEY hSubKey, BOOL bCloseKey, const BYTE* pRegInfo, void* pUser,
                                  BOOL* pbDeleted);

// Visits every subkey of hKey in the registry's order and calls pfnProc for
// each whose "PlugInRegInfo" value is valid. With bCloseKey non-zero each
// subkey is closed after the call; otherwise the procedure owns it. Returns 1
// when every subkey was visited; 0 for a null argument, a failed enumeration
// (the code is left as the last error) or a procedure that stopped the walk.
BOOL EnumPlugInRegInfo(HKEY hKey, PlugInRegInfoProc pfnProc, void* pUser, BOOL bCloseKey);

// The catalogue's procedure: appends one PlugInContext to the TaggedList
// passed as pUser.
BOOL AddCataloguePlugIn(HKEY hSubKey, BOOL bCloseKey, const BYTE* pRegInfo, void* pUser,
                        BOOL* pbDeleted);

// Why an entry is or is not taken into the catalogue; shared with the tools
// that show a catalogue as the manager reads it.
enum class CatalogueVerdict {
  Accepted,
  CannotOpen,       // the subkey cannot be opened (last error: registry code)
  NoValue,          // "PlugInRegInfo" missing or unreadable (last error: registry code)
  TooLong,          // the value is longer than PLUGIN_REG_INFO_SIZE (ERROR_MORE_DATA)
  SizeTooSmall,     // dwSize below PLUGIN_REG_INFO_SIZE
  PathTooLong,      // no terminator within the first 256 characters of szLibPath
  IndexOutOfRange,  // dwFormatIndex or dwSizeIndex is 4 or more
};

// Opens the subkey pszName of hKey for querying values and reads its value
// into abValue, as the catalogue walk does. Accepted: *phSubKey is open and
// owned by the caller. Otherwise nothing is left open and *plError holds the
// registry's code where there is one.
CatalogueVerdict ReadCatalogueEntry(HKEY hKey, const WCHAR* pszName,
                                    BYTE (&abValue)[PLUGIN_REG_INFO_SIZE], HKEY* phSubKey,
                                    LONG* plError);

// Validates an entry read by the catalogue. The caller has read the value
// (queried into a PLUGIN_REG_INFO_SIZE buffer); this checks the record's own fields.
CatalogueVerdict CheckPlugInRegInfo(const BYTE* pRegInfo);

// Text of a verdict for people ("dwSize is below 1572").
const char* CatalogueVerdictText(CatalogueVerdict verdict);

#endif  // MVFX_MGR_CATALOGUE_H
