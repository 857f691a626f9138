/* A host in C: loads the manager by name through the runtime, opens a
** product, attaches a camera by its device path, counts the plug-ins, waits for
** the video format and closes. Usage: probe_host PRODUCT DEVICE-PATH */
#include <stdio.h>
#include <string.h>

#include "mvfx/host.h"
#include "mvfxrt/kernel.h"

/* ASCII text into a record's UTF-16 field of 256 characters. */
static void CopyText(WCHAR* dst, const char* src) {
  size_t i = 0;
  for (; src[i] != 0 && i < 255; ++i) dst[i] = (WCHAR)(unsigned char)src[i];
  dst[i] = 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: probe_host PRODUCT DEVICE-PATH\n");
    return 2;
  }
  HMODULE hManager = LoadLibraryW(WTEXT("MvFxPlugInMgr.dll"));
  if (hManager == NULL) {
    fprintf(stderr, "cannot load MvFxPlugInMgr.dll (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  PFN_MvFxPlugInMgrEntryPoint pfn =
      (PFN_MvFxPlugInMgrEntryPoint)(void*)GetProcAddress(hManager, "MvFxPlugInMgrEntryPoint");
  if (pfn == NULL) return 1;

  PinMgrVersionRequest version = {sizeof version, 0};
  DWORD r = pfn(NULL, PIN_MGR_GET_VERSION, &version);
  PinMgrOpenRequest open;
  memset(&open, 0, sizeof open);
  open.dwSize = sizeof open;
  CopyText(open.szProduct, argv[1]);
  if (r != 0 || (r = pfn(NULL, PIN_MGR_OPEN, &open)) != 0) {
    fprintf(stderr, "open: result %lu\n", (unsigned long)r);
    return 1;
  }
  void* ctx = open.pContext;
  PinMgrAttachRequest attach;
  memset(&attach, 0, sizeof attach);
  attach.dwSize = sizeof attach;
  CopyText(attach.szDevicePath, argv[2]);
  PinMgrListRequest list;
  memset(&list, 0, sizeof list);
  list.dwSize = PIN_MGR_LIST_REQUEST_SIZE(1);
  list.dwCategory = 2; /* a count names its category: 0 counts none */
  list.dwMode = PIN_LIST_ALL;
  PinMgrVideoFormatRequest format;
  memset(&format, 0, sizeof format);
  format.dwSize = sizeof format;
  if ((r = pfn(ctx, PIN_MGR_ATTACH_DEVICE, &attach)) != 0 ||
      (r = pfn(ctx, PIN_MGR_GET_PLUGIN_COUNT, &list)) != 0) {
    fprintf(stderr, "request: result %lu\n", (unsigned long)r);
    pfn(ctx, PIN_MGR_CLOSE, NULL);
    return 1;
  }
  /* The camera's frame thread reads the format from the driver shortly after
  ** the attach; until then the format is all zero. Wait up to ten seconds. */
  for (int tries = 0; tries < 1000; ++tries) {
    if ((r = pfn(ctx, PIN_MGR_GET_VIDEO_FORMAT, &format)) != 0 || format.dwWidth != 0) break;
    Sleep(10);
  }
  if (r != 0) {
    fprintf(stderr, "video format: result %lu\n", (unsigned long)r);
    pfn(ctx, PIN_MGR_CLOSE, NULL);
    return 1;
  }
  r = pfn(ctx, PIN_MGR_CLOSE, NULL);
  printf("manager version %lu, %lu plug-ins, format %lux%lu, close %lu\n",
         (unsigned long)version.dwVersion, (unsigned long)list.nEntries,
         (unsigned long)format.dwWidth, (unsigned long)format.dwHeight, (unsigned long)r);
  return r == 0 ? 0 : 1;
}
