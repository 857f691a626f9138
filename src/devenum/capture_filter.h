// The capture-device lookup: the DirectShow capture filter of a camera found
// by its device interface path through the system device enumerator, and the
// camera's vendor extension unit in the filter's kernel-streaming topology.
//
// Every interface that a routine here obtains is released by it, or handed to
// the caller in a CaptureFilterLookup that ReleaseCaptureFilter empties. A
// failing COM call leaves the low 16 bits of its HRESULT as the thread's last
// error. These routines use the platform runtime alone, so that the manager
// and the autofocus plug-in share them.
#ifndef MVFX_DEVENUM_CAPTURE_FILTER_H
#define MVFX_DEVENUM_CAPTURE_FILTER_H

#include "mvfxrt/win32.h"

// Characters of the buffer into which a moniker's "DevicePath" is read,
// terminator included; a longer path is cut at 259 characters.
constexpr DWORD kMonikerPathCch = 260;

// The caller's record of one lookup; all zero before FindCaptureFilter.
struct CaptureFilterLookup {
  IBaseFilter* pFilter;            // the camera's capture filter, or null
  IKsPropertySet* pKsPropertySet;  // the filter's IKsPropertySet, or null
  DWORD bComInitialized;           // 1: the lookup initialised COM on this thread
};

// Finds the video capture device whose "DevicePath" equals pszDevicePath
// (letter case ignored) and fills *pLookup with its filter and the filter's
// IKsPropertySet. Returns 1 on success, 0 otherwise (no match, a COM failure,
// a filter without IKsPropertySet). COM is initialised on the calling thread
// when needed; a thread that was already initialised, in either model, keeps
// its state. The caller calls ReleaseCaptureFilter afterwards in every case.
BOOL FindCaptureFilter(const WCHAR* pszDevicePath, CaptureFilterLookup* pLookup);

// Releases pKsPropertySet, then pFilter, clearing each, and undoes the
// lookup's own COM initialisation. Returns 1 (0 for a null record).
BOOL ReleaseCaptureFilter(CaptureFilterLookup* pLookup);

// Finds the topology node of the filter that carries the extension-unit set
// KSPROPSETID_CameraXu: the first node, from 0, whose read of property 0
// without data is not answered with ERROR_NOT_FOUND or ERROR_SET_NOT_FOUND.
// Returns 1 and *pNodeId, or 0 when no node carries it (or the filter has no
// topology or no IKsControl).
BOOL FindExtensionUnitNode(IBaseFilter* pFilter, DWORD* pNodeId);

// One node property request of the extension-unit set on node dwNodeId:
// property dwPropertyId with CAMXU_FLAGS_GET or CAMXU_FLAGS_SET, data pData of
// cbData bytes (null and 0: no data). Returns the HRESULT of KsProperty;
// *pcbReturned (may be null) is the byte count it gave.
HRESULT SendExtensionUnitRequest(IKsControl* pControl, DWORD dwNodeId, DWORD dwPropertyId,
                                 DWORD dwFlags, void* pData, DWORD cbData, DWORD* pcbReturned);

#endif  // MVFX_DEVENUM_CAPTURE_FILTER_H
