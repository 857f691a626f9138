/* kernel area of the platform runtime's Win32 subset (declarations land with it). */
#ifndef MVFXRT_KERNEL_H
#define MVFXRT_KERNEL_H
#include "mvfxrt/types.h"
#endif
