/*
** The Win32 subset that mvfx is written in, in one include. Core code includes
** this header and nothing system-specific; on Windows it is the system's own
** API, elsewhere the platform runtime's.
*/
#ifndef MVFXRT_WIN32_H
#define MVFXRT_WIN32_H

#include "mvfxrt/types.h"

#if defined(_WIN32)
/* Windows: the system's API, and the runtime's seam in front of the device
** calls and the capture-device lookup (platform/win32/include). */
#include "mvfxrt/win32_system.h"
#else
#include "mvfxrt/com.h"
#include "mvfxrt/devices.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/ks.h"
#include "mvfxrt/nt.h"
#include "mvfxrt/registry.h"
#include "mvfxrt/shell.h"
#include "mvfxrt/strings.h"
#include "mvfxrt/user.h"
#endif
/* The runtime's own calls, on both systems. */
#include "mvfxrt/extensions.h"

#endif /* MVFXRT_WIN32_H */
