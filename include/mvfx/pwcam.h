/*
** The PipeWire camera driver's own calls (MvPipeWireCam.dll, Linux only),
** for hosts and tests in the process. The table has the shape of the V4L2
** driver's (mvfx/v4l2cam.h), so that a host drives both kinds of camera the
** same way, and one call more: why the last create of a path failed. The
** module's driver table (MvfxDriverGetOps) serves every camera node of the
** PipeWire session, found without set-up; docs/pipewire.md describes it.
**
** Paths: "\\?\pipewire#" followed by the node's node.name (letters, digits,
** '.', '-' and '_' as they are, every other byte as %XX), letter case ignored.
*/
#ifndef MVFX_PWCAM_H
#define MVFX_PWCAM_H

#include "mvfx/v4l2cam.h"
#include "mvfxrt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MVPIPEWIRE_MODULE_NAME "MvPipeWireCam.dll"
#define MVPIPEWIRE_GET_API_NAME "MvPipeWireGetApi"
#define MVPIPEWIRE_PATH_PREFIX "\\\\?\\pipewire#"

/* The counters of mvfx/v4l2cam.h; dwPollThreads counts the camera's
   PipeWire loop thread (0 or 1). */
typedef MvV4l2Counters MvPipeWireCounters;

typedef struct MvPipeWireApi {
  DWORD dwSize; /* sizeof(MvPipeWireApi) */
  /* Makes the camera of a node present now and registers it with the
     runtime: connects, negotiates (at most 5 s) and streams.
     ERROR_FILE_NOT_FOUND: no such node (or no daemon); ERROR_TIMEOUT: the
     negotiation did not finish (pfnLastError says what each side offered);
     ERROR_INVALID_PARAMETER: the text. */
  DWORD(WINAPI* pfnCreate)
  (const WCHAR* pszDevicePath, const WCHAR* pszName, const WCHAR* pszParameters);
  DWORD(WINAPI* pfnRemove)(const WCHAR* pszDevicePath);
  DWORD(WINAPI* pfnGetCounters)(const WCHAR* pszDevicePath, MvPipeWireCounters* pCounters);
  /* What the node offers ("YUY2 640x480 30 fps") and its node.name. */
  DWORD(WINAPI* pfnDescribeCamera)
  (const WCHAR* pszDevicePath, const WCHAR* pszParameters, WCHAR* pszText, DWORD cchText,
   WCHAR* pszNode, DWORD cchNode);
  DWORD(WINAPI* pfnDescribeParameters)
  (const WCHAR* pszParameters, WCHAR* pszMessage, DWORD cchMessage);
  /* The path of a node by its node.name, or of the node that PipeWire's V4L2
     monitor publishes for a V4L2 device ("/dev/video0"). */
  DWORD(WINAPI* pfnPathOfNode)
  (const WCHAR* pszNode, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName, DWORD cchName);
  /* Why the last pfnCreate of the path failed (empty when it did not). */
  DWORD(WINAPI* pfnLastError)(const WCHAR* pszDevicePath, WCHAR* pszText, DWORD cchText);
} MvPipeWireApi;

typedef const MvPipeWireApi*(WINAPI* PFN_MvPipeWireGetApi)(void);

#ifdef __cplusplus
}
#endif

#endif /* MVFX_PWCAM_H */
