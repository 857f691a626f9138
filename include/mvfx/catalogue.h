/*
** The plug-in catalogue as installers write it: where a product's plug-ins
** are listed in the machine hive and the record each entry holds.
**
** Each installed plug-in is one subkey (any name) of
**
**     HKEY_LOCAL_MACHINE\Software\Morvanta Tech\<product>\PlugIns
**
** holding the binary value "PlugInRegInfo": one PlugInRegInfo record,
** little-endian, exactly PLUGIN_REG_INFO_SIZE bytes. The manager of that
** product reads the subkeys in the registry's order when a host opens it, and
** skips an entry whose value is missing or longer than the record, whose dwSize
** is below PLUGIN_REG_INFO_SIZE, whose szLibPath has no terminator within its
** first PLUGIN_LIB_PATH_CCH characters, or whose dwFormatIndex or dwSizeIndex
** is 4 or more.
**
** Usable from C and C++.
*/
#ifndef MVFX_CATALOGUE_H
#define MVFX_CATALOGUE_H

#include <stddef.h>

#include "mvfxrt/types.h"

/* One compile-time check for C11 and C++ (as in the other SDK headers). */
#ifndef MVFX_STATIC_ASSERT
#ifdef __cplusplus
#define MVFX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define MVFX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#endif

/* The plug-ins key of a product, below HKEY_LOCAL_MACHINE, is
** PIN_PLUGINS_KEY_PREFIX <product> PIN_PLUGINS_KEY_SUFFIX. The manager builds
** it in at most PIN_PLUGINS_KEY_MAX_CCH characters, so a product name has at
** most PIN_PRODUCT_NAME_MAX_CCH characters (254 - 23 - 8). */
#define PIN_PLUGINS_KEY_PREFIX WTEXT("Software\\Morvanta Tech\\")
#define PIN_PLUGINS_KEY_SUFFIX WTEXT("\\PlugIns")
#define PIN_PLUGINS_KEY_MAX_CCH 254
#define PIN_PRODUCT_NAME_MAX_CCH 223

/* The value of each entry's subkey. */
#define PIN_REG_INFO_VALUE WTEXT("PlugInRegInfo")

/* Bytes of the stored record, and characters of its library path field that
** the manager reads (with the terminator: at most 255 characters). */
#define PLUGIN_REG_INFO_SIZE 1572
#define PLUGIN_LIB_PATH_CCH 256

#pragma pack(push, 4)
typedef struct PlugInRegInfo {
  DWORD dwSize;         /* PLUGIN_REG_INFO_SIZE (more is accepted, less skips the entry) */
  DWORD dwPlugInId;     /* identifier by which hosts name the plug-in */
  DWORD dwCategory;     /* plug-in category (type) */
  WCHAR szLibPath[260]; /* library for LoadLibraryW, NUL-terminated, at most 255 characters */
  DWORD dwOrder;        /* order key of the plug-in */
  DWORD dwReserved;     /* not interpreted; write 0 */
  DWORD dwFormatIndex;  /* frame format asked for, 0 to 3 */
  DWORD dwSizeIndex;    /* frame size asked for, 0 to 3 */
  BYTE abUnused[1024];  /* not read; write zeros */
} PlugInRegInfo;
#pragma pack(pop)

MVFX_STATIC_ASSERT(sizeof(PlugInRegInfo) == PLUGIN_REG_INFO_SIZE, "PlugInRegInfo is 1572 bytes");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwPlugInId) == 4, "PlugInRegInfo.dwPlugInId at 4");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwCategory) == 8, "PlugInRegInfo.dwCategory at 8");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, szLibPath) == 12, "PlugInRegInfo.szLibPath at 12");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwOrder) == 532, "PlugInRegInfo.dwOrder at 532");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwReserved) == 536, "PlugInRegInfo.dwReserved at 536");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwFormatIndex) == 540,
                   "PlugInRegInfo.dwFormatIndex at 540");
MVFX_STATIC_ASSERT(offsetof(PlugInRegInfo, dwSizeIndex) == 544, "PlugInRegInfo.dwSizeIndex at 544");

#endif /* MVFX_CATALOGUE_H */
