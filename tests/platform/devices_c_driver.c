/* A driver table written in C: the driver header and the runtime's device
** declarations have to be valid C, and a C driver's stdcall entries have to
** work when the runtime calls them. The device answers every request with the
** input's first byte, doubled, in the output's first byte. */
#include <string.h>

#include "mvfxrt/devices.h"
#include "mvfxrt/drvmodule.h"

static BYTE gDevice;

static DWORD WINAPI CCreate(const WCHAR* pszPath, const WCHAR* pszParameters, void** ppDevice) {
  (void)pszPath;
  (void)pszParameters;
  *ppDevice = &gDevice;
  return ERROR_SUCCESS;
}

static DWORD WINAPI CIoControl(void* pDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                               DWORD cbOut, DWORD* pcbReturned) {
  BYTE b;
  if (pDevice != &gDevice || dwCode != IOCTL_KS_PROPERTY) return ERROR_INVALID_FUNCTION;
  if (cbIn < 1 || cbOut < 1) return ERROR_INSUFFICIENT_BUFFER;
  memcpy(&b, pIn, 1);
  b = (BYTE)(b * 2);
  memcpy(pOut, &b, 1);
  *pcbReturned = 1;
  return ERROR_SUCCESS;
}

static void WINAPI CLastHandleClosed(void* pDevice) { (void)pDevice; }
static void WINAPI CDestroy(void* pDevice) { (void)pDevice; }

static const MvfxDriverOps kCOps = {sizeof(MvfxDriverOps),
                                    CCreate,
                                    CIoControl,
                                    CLastHandleClosed,
                                    CDestroy,
                                    NULL,
                                    NULL,
                                    NULL,
                                    NULL};

const MvfxDriverOps* CDriverOps(void) { return &kCOps; }
