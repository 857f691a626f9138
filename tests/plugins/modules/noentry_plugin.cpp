// A test plug-in library without MvFxPlugInEntryPoint: it exports another
// function only.
#include "mvfxrt/types.h"

extern "C" __attribute__((visibility("default"))) DWORD WINAPI MvFxPlugInEntry(DWORD, DWORD,
                                                                               void*) {
  return 0;
}
