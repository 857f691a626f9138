/* Kernel Streaming types of the camera driver interface (declarations land with the SDK headers). */
#ifndef MVFXRT_KS_H
#define MVFXRT_KS_H
#include "mvfxrt/types.h"
#endif
