/* user area of the platform runtime's Win32 subset (declarations land with it). */
#ifndef MVFXRT_USER_H
#define MVFXRT_USER_H
#include "mvfxrt/types.h"
#endif
