// The manager's result codes and the Win32 errors that mvfx reports, by
// number, name and meaning: "4357 (PIN_ERR_FAILED): the request failed: no
// camera, lock or resource for it".
#ifndef MVFX_TOOLS_RESULT_NAMES_H
#define MVFX_TOOLS_RESULT_NAMES_H

#include <string>

#include "mvfxrt/types.h"

namespace mvfx::tool {

// A result of MvFxPlugInMgrEntryPoint (PIN_ERR_*, or 0), or of a plug-in's
// entry point: "NUMBER (NAME): MEANING"; an unknown code is its number alone.
std::string ResultText(DWORD dwResult);

// A Win32 error (GetLastError, a registry call, a driver's answer), the same
// way: "126 (ERROR_MOD_NOT_FOUND): the module, or one that it needs, was not
// found".
std::string Win32ErrorText(DWORD dwError);

// The name alone ("PIN_ERR_FAILED", "ERROR_ACCESS_DENIED"), empty when the
// code has none here.
const char* ResultName(DWORD dwResult);
const char* Win32ErrorName(DWORD dwError);

}  // namespace mvfx::tool

#endif  // MVFX_TOOLS_RESULT_NAMES_H
