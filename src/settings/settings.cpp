// GetPlugInSettings: the four settings locations of one plug-in.
//
// Names, in the order they are built (bounds count characters with the
// terminator):
//   library folder   the library's full path up to its last separator (256)
//   plug-in name     the library's own name cut at its last ".dll", letter
//                    case ignored (255)
//   relative path    <product>\PlugIns\<plug-in name>\Settings (255)
//   user key path    Software\Morvanta Tech\<relative path>, below
//                    HKEY_CURRENT_USER (255)
//   machine key      \Registry\Machine\<user key path>, served by the camera
//                    driver through the registry service (255)
//   common folder    <common application data>\Morvanta\<relative path> (128)
//   user folder      <user's application data>\Morvanta\<relative path> (128)
// A folder that the system names with '/' (a POSIX folder) gets its suffix
// with '/' too. The folders are only named, never created.
#include "settings/settings.h"

#include <cstring>

#include "settings/regkey_table.h"

namespace {

const WCHAR kDllSuffix[] = WTEXT(".dll");
const WCHAR kPlugInsPart[] = WTEXT("\\PlugIns\\");
const WCHAR kSettingsPart[] = WTEXT("\\Settings");
const WCHAR kUserKeyPrefix[] = WTEXT("Software\\Morvanta Tech\\");
const WCHAR kMachineKeyPrefix[] = WTEXT("\\Registry\\Machine\\");
const WCHAR kFolderPart[] = WTEXT("\\Morvanta\\");
constexpr DWORD kMachineKeyNameBytes = 510;  // cbName of the machine key's creation

// A text being built in a buffer of cchBound characters (terminator
// included). Appends that do not fit fail and leave the text as it was.
class BoundedText {
 public:
  BoundedText(WCHAR* pBuffer, DWORD cchBound) : p_(pBuffer), cchBound_(cchBound) { p_[0] = 0; }
  bool Append(const WCHAR* psz) {
    DWORD cch = 0;
    while (psz[cch] != 0) ++cch;
    if (cchUsed_ + cch >= cchBound_) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(p_ + cchUsed_, psz, cch * sizeof(WCHAR));
    cchUsed_ += cch;
    p_[cchUsed_] = 0;
    return true;
  }
  DWORD Length() const { return cchUsed_; }

 private:
  WCHAR* p_;
  DWORD cchBound_;
  DWORD cchUsed_ = 0;
};

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Index of the last separator of a full path, or -1.
int LastSeparator(const WCHAR* psz) {
  int iLast = -1;
  for (int i = 0; psz[i] != 0; ++i) {
    if (IsSeparator(psz[i])) iLast = i;
  }
  return iLast;
}

// Cuts a full path before its last component. The root keeps its own
// separator ("/", "D:\"), so that a library at the root has a folder.
void CutToFolder(WCHAR* pszPath, int iSeparator) {
  const bool bRoot = iSeparator == 0 || (iSeparator == 2 && pszPath[1] == u':');
  pszPath[bRoot ? iSeparator + 1 : iSeparator] = 0;
}

// The two data folders: the system folder csidl followed by "\Morvanta\" and the
// relative path into pszOut (SETTINGS_FOLDER_CCH characters), which is
// written only when the whole folder fits. False with the last error set.
bool BuildFolder(int csidl, const WCHAR* pszRelative, WCHAR* pszOut) {
  // The system may write up to MAX_PATH characters: the folder is fetched
  // where it fits, and one of SETTINGS_FOLDER_LIMIT characters or more is
  // refused like any other that long.
  WCHAR szSystem[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, szSystem);
  if (FAILED(hr)) {
    SetLastError(static_cast<DWORD>(HRESULT_CODE(hr)));
    return false;
  }
  WCHAR szFolder[SETTINGS_FOLDER_LIMIT];
  BoundedText folder(szFolder, SETTINGS_FOLDER_LIMIT);
  if (!folder.Append(szSystem)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!folder.Append(kFolderPart) || !folder.Append(pszRelative)) return false;
  if (szSystem[0] == u'/') {
    for (DWORD i = 0; i < folder.Length(); ++i) {
      if (szFolder[i] == u'\\') szFolder[i] = u'/';
    }
  }
  std::memcpy(pszOut, szFolder, (folder.Length() + 1) * sizeof(WCHAR));
  return true;
}

// The machine key, made through the registry service; a record that
// the attached camera cannot serve is renewed in place. False (last error
// 122) only when its name does not fit; a failed creation leaves the slot
// empty and the routine goes on.
bool ProvideMachineKey(PinMgrContext* pManager, const WCHAR* pszUserKeyPath,
                       RegKeyHandle** ppMachineKey) {
  WCHAR szName[SETTINGS_NAME_CCH];
  BoundedText name(szName, SETTINGS_NAME_CCH);
  if (!name.Append(kMachineKeyPrefix) || !name.Append(pszUserKeyPath)) return false;
  if (*ppMachineKey != nullptr) {
    RenewRegKey(pManager, *ppMachineKey, szName, kMachineKeyNameBytes);
    return true;
  }
  RegRequest request = {};
  request.dwSize = sizeof request;
  request.pszName = szName;
  request.cbName = kMachineKeyNameBytes;
  // A failed creation leaves pKey null, and so the slot.
  RegService(pManager, PIN_REG_CREATE_KEY, &request);
  *ppMachineKey = request.pKey;
  return true;
}

// The user key, opened or created here. False with the last error set.
bool ProvideUserKey(const WCHAR* pszUserKeyPath, RegKeyHandle** ppUserKey) {
  if (*ppUserKey != nullptr) return true;
  HKEY hKey = nullptr;
  LONG lResult = RegCreateKeyExW(HKEY_CURRENT_USER, pszUserKeyPath, 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
  if (lResult != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(lResult));
    return false;
  }
  RegKeyHandle* pKey = NewRegKeyRecord(static_cast<ULONGLONG>(static_cast<LONGLONG>(
                                           static_cast<LONG>(reinterpret_cast<LONG_PTR>(hKey)))),
                                       RegKeyRoute::User);
  if (pKey == nullptr) {
    lResult = RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(lResult));
    return false;
  }
  *ppUserKey = pKey;
  return true;
}

}  // namespace

BOOL GetPlugInSettings(PinMgrContext* pManager, const WCHAR* pszLibPath,
                       RegKeyHandle** ppMachineKey, RegKeyHandle** ppUserKey,
                       WCHAR* pszCommonFolder, WCHAR* pszUserFolder, WCHAR* pszLibFolder,
                       PFN_RegService* ppfnRegService) {
  if (!IsManagerContext(pManager)) return 0;
  if (ppMachineKey == nullptr || ppUserKey == nullptr || pszCommonFolder == nullptr ||
      pszUserFolder == nullptr || pszLibFolder == nullptr || ppfnRegService == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  // The library folder.
  WCHAR szFullPath[SETTINGS_FOLDER_CCH];
  DWORD cchFull = GetFullPathNameW(pszLibPath, SETTINGS_FOLDER_CCH, szFullPath, nullptr);
  if (cchFull == 0) return 0;
  if (cchFull >= SETTINGS_FOLDER_CCH) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // From here on the result is 1, and a plug-in never gets its settings
  // without the service, whatever else fails below.
  *ppfnRegService = RegService;
  const int iSeparator = LastSeparator(szFullPath);
  std::memcpy(pszLibFolder, szFullPath, (cchFull + 1) * sizeof(WCHAR));
  if (iSeparator >= 0) CutToFolder(pszLibFolder, iSeparator);

  // The plug-in name. A full path that ends in a separator names no
  // library: there is nothing to name the settings after.
  WCHAR szPlugIn[SETTINGS_NAME_CCH];
  BoundedText plugIn(szPlugIn, SETTINGS_NAME_CCH);
  const WCHAR* pszFileName = szFullPath + iSeparator + 1;
  if (pszFileName[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 1;
  }
  if (!plugIn.Append(pszFileName)) return 1;
  WCHAR* pDll = StrRStrIW(szPlugIn, nullptr, kDllSuffix);
  if (pDll == nullptr) return 1;
  *pDll = 0;

  // The relative path and the user key path.
  WCHAR szRelative[SETTINGS_NAME_CCH];
  BoundedText relative(szRelative, SETTINGS_NAME_CCH);
  if (!relative.Append(pManager->szProduct) || !relative.Append(kPlugInsPart) ||
      !relative.Append(szPlugIn) || !relative.Append(kSettingsPart))
    return 1;
  WCHAR szUserKey[SETTINGS_NAME_CCH];
  BoundedText userKey(szUserKey, SETTINGS_NAME_CCH);
  if (!userKey.Append(kUserKeyPrefix) || !userKey.Append(szRelative)) return 1;

  // The two settings keys and the two data folders.
  if (!ProvideMachineKey(pManager, szUserKey, ppMachineKey)) return 1;
  if (!ProvideUserKey(szUserKey, ppUserKey)) return 1;
  if (!BuildFolder(CSIDL_COMMON_APPDATA, szRelative, pszCommonFolder)) return 1;
  BuildFolder(CSIDL_APPDATA, szRelative, pszUserFolder);
  return 1;
}
