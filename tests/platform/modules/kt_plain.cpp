// Test module: loads fine but exports none of the functions the tests ask
// for.
#include "mvfxrt/types.h"

extern "C" __attribute__((visibility("default"))) DWORD WINAPI KernelTestOther(void) { return 1; }
