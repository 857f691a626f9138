/*
** The user-mode camera driver module interface, under the SDK name that driver
** authors include. The runtime implements it, so its declarations live with
** the runtime's headers (mvfxrt/drvmodule.h).
*/
#ifndef MVFX_SDK_DRVMODULE_H
#define MVFX_SDK_DRVMODULE_H
#include "mvfxrt/drvmodule.h"
#endif /* MVFX_SDK_DRVMODULE_H */
