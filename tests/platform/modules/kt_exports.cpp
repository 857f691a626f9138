// Test module: exports a stdcall function, as plug-in entry points are, and
// a symbol that another test module wants but must not see.
#include "mvfxrt/types.h"

extern "C" __attribute__((visibility("default"))) DWORD WINAPI KernelTestAdd(DWORD a, DWORD b) {
  return a + b;
}

extern "C" __attribute__((visibility("default"))) DWORD KernelTestShared(void) { return 7; }
