// The settings locations of one plug-in, all named after the manager's
// product and the plug-in's library: a machine key (reached through the
// registry service and the camera driver), a key of the current user's hive,
// a folder below the common application data folder and one below the
// user's. GetPlugInSettings works them out for each activation, creates the
// two keys when the plug-in has none yet, and hands out the registry service.
#ifndef MVFX_SETTINGS_SETTINGS_H
#define MVFX_SETTINGS_SETTINGS_H

#include "model/context.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "settings/regservice.h"

constexpr DWORD SETTINGS_FOLDER_CCH = 256;    // each folder buffer, with the terminator
constexpr DWORD SETTINGS_FOLDER_LIMIT = 128;  // a settings folder has fewer characters
constexpr DWORD SETTINGS_NAME_CCH = 255;      // plug-in name, relative path and key paths

// GetPlugInSettings: the settings of the plug-in whose library is
// pszLibPath. A key slot that already holds a record of a key that can still
// be served is left alone; an empty slot gets a new record when the key can
// be created or opened. The three folder buffers hold SETTINGS_FOLDER_CCH
// characters. *ppfnRegService is set to RegService whenever the result is 1,
// whatever else failed.
// Result: 1; 0 for an invalid context or a library path whose full form
// cannot be had (then nothing is written). With result 1 the last error tells
// the first step that failed; every output is either complete or as the
// caller had it.
BOOL GetPlugInSettings(PinMgrContext* pManager, const WCHAR* pszLibPath,
                       RegKeyHandle** ppMachineKey, RegKeyHandle** ppUserKey,
                       WCHAR* pszCommonFolder, WCHAR* pszUserFolder, WCHAR* pszLibFolder,
                       PFN_RegService* ppfnRegService);

#endif  // MVFX_SETTINGS_SETTINGS_H
