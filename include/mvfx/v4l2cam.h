/*
** The V4L2 camera driver's own calls (MvV4l2Cam.dll, Linux only), for hosts
** and tests in the process: a camera made in the process with a parameter
** text, its counters, a description of what a camera streams. The module's
** driver table (MvfxDriverGetOps) serves every V4L2 capture camera present,
** found without set-up; docs/v4l2.md describes it.
**
** Every call takes the camera's device path (letter case ignored) and returns
** a Win32 error code. Load the module and take the table with
** GetProcAddress(module, MVV4L2_GET_API_NAME).
*/
#ifndef MVFX_V4L2CAM_H
#define MVFX_V4L2CAM_H

#include "mvfxrt/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MVV4L2_MODULE_NAME "MvV4l2Cam.dll"
#define MVV4L2_GET_API_NAME "MvV4l2GetApi"

typedef struct MvV4l2Counters {
  DWORD dwSize;           /* sizeof(MvV4l2Counters), set by the caller */
  DWORD adwSet[5];        /* events set, per event 256 to 260 */
  DWORD dwFramesCaptured; /* frames taken from the device whole */
  DWORD dwFramesDropped;  /* frames dropped for a bad answer of the device */
  DWORD dwFramesPulled;   /* 772 served */
  DWORD dwFramesReturned; /* 773 taken */
  DWORD dwRegistrations;  /* event registrations held */
  DWORD dwOutputWritten;  /* frames written to the output */
  DWORD dwOutputDropped;  /* frames the output could not take at once */
  DWORD dwOutputFailed;   /* frames lost to an output error */
  DWORD bActive;          /* the device is there and streams */
  DWORD dwPollThreads;    /* poll threads running (0 or 1) */
} MvV4l2Counters;

typedef struct MvV4l2Api {
  DWORD dwSize; /* sizeof(MvV4l2Api) */
  /* Makes the camera of a device path present now in the process with the
     parameter text (docs/v4l2.md) and registers it with the runtime under
     that path. ERROR_FILE_NOT_FOUND: no such camera; ERROR_BUSY: the device
     is held by another program; ERROR_INVALID_PARAMETER: the text. */
  DWORD(WINAPI* pfnCreate)
  (const WCHAR* pszDevicePath, const WCHAR* pszName, const WCHAR* pszParameters);
  /* Unregisters and destroys a camera made by pfnCreate. */
  DWORD(WINAPI* pfnRemove)(const WCHAR* pszDevicePath);
  DWORD(WINAPI* pfnGetCounters)(const WCHAR* pszDevicePath, MvV4l2Counters* pCounters);
  /* What a camera present now would stream with the parameter text (null:
     the defaults), as "YUYV 640x480 30 fps, served as YUY2", and the node it
     is on ("/dev/video0"). */
  DWORD(WINAPI* pfnDescribeCamera)
  (const WCHAR* pszDevicePath, const WCHAR* pszParameters, WCHAR* pszText, DWORD cchText,
   WCHAR* pszNode, DWORD cchNode);
  /* Checks a parameter text; the reason when it is refused. */
  DWORD(WINAPI* pfnDescribeParameters)
  (const WCHAR* pszParameters, WCHAR* pszMessage, DWORD cchMessage);
  /* The stable device path of a node ("/dev/video0"): ERROR_FILE_NOT_FOUND
     when it is no video capture camera. */
  DWORD(WINAPI* pfnPathOfNode)
  (const WCHAR* pszNode, WCHAR* pszPath, DWORD cchPath, WCHAR* pszName, DWORD cchName);
} MvV4l2Api;

typedef const MvV4l2Api*(WINAPI* PFN_MvV4l2GetApi)(void);

#ifdef __cplusplus
}
#endif

#endif /* MVFX_V4L2CAM_H */
