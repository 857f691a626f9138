// MvfxRtRegLocateHive: where a hive's database is, without opening it.
#include <cstring>
#include <new>
#include <string>

#include "common/registry/registry_location.h"
#include "mvfxrt/registry.h"

/*
** MvfxRtRegLocateHive: see mvfxrt/registry.h. Result: ERROR_SUCCESS,
** ERROR_MORE_DATA (needed capacity in *pcbPath), ERROR_INVALID_PARAMETER,
** ERROR_INVALID_HANDLE for a key that is no hive, ERROR_CANTOPEN.
*/
LONG WINAPI MvfxRtRegLocateHive(HKEY hHive, LPSTR pszPath, LPDWORD pcbPath) {
  if (!pcbPath || (!pszPath && *pcbPath)) return ERROR_INVALID_PARAMETER;
  mvfxrt::reg::HiveIndex index;
  if (hHive == HKEY_LOCAL_MACHINE) {
    index = mvfxrt::reg::kMachineHive;
  } else if (hHive == HKEY_CURRENT_USER) {
    index = mvfxrt::reg::kUserHive;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  std::string file;
  try {
    LONG l = mvfxrt::reg::FindHiveFile(index, &file);
    if (l != ERROR_SUCCESS) return l;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!pszPath || file.size() >= *pcbPath) {
    *pcbPath = static_cast<DWORD>(file.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(pszPath, file.c_str(), file.size() + 1);
  *pcbPath = static_cast<DWORD>(file.size());
  return ERROR_SUCCESS;
}
