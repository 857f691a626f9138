/* registry area of the platform runtime's Win32 subset (declarations land with it). */
#ifndef MVFXRT_REGISTRY_H
#define MVFXRT_REGISTRY_H
#include "mvfxrt/types.h"
#endif
