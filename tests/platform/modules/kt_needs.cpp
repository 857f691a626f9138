// Test module: needs KernelTestShared, which only kt_exports.dll defines.
// Modules do not see each other's symbols, so it never loads.
#include "mvfxrt/types.h"

extern "C" DWORD KernelTestShared(void);

extern "C" __attribute__((visibility("default"))) DWORD WINAPI KernelTestNeeds(void) {
  return KernelTestShared();
}
