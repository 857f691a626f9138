/*
** The autofocus plug-in MvAutoFocus.dll and the focus control of the cameras
** it serves: what a host sends the plug-in, and what the plug-in sends the
** camera's vendor extension unit (mvfx/driver.h: KSPROPSETID_CameraXu).
**
** The manager adds the plug-in to its list, as a device-specific plug-in with
** the identifier MVAUTOFOCUS_PLUGIN_ID, when the attached camera confirms
** autofocus (docs/autofocus.md). The host then drives it like any plug-in:
** initialise it (384), enable it for the camera (266), and
**   - set the focus position with the value request 388 (0 to 255), read the
**     camera's position with 389;
**   - ask for one autofocus run with the text request 390 and the text
**     MVAUTOFOCUS_TEXT_ONE_SHOT (letter case ignored);
**   - reset it (391): the position MVAUTOFOCUS_DEFAULT_FOCUS.
**
** The focus control is property KSPROPERTY_CAMXU_PROBE_CONTROL on the unit's
** node: a write of four bytes {command, 0, 0, value} (byte 2 is not the probe
** marker), after which a read answers the focus position in byte 3. Bytes
** after the fourth of a longer control are 0.
**
** Usable from C and C++.
*/
#ifndef MVFX_AUTOFOCUS_H
#define MVFX_AUTOFOCUS_H

#include "mvfx/driver.h"

#define MVAUTOFOCUS_PLUGIN_ID 260             /* dwPlugInId of the device-specific record */
#define MVAUTOFOCUS_LIBRARY "MvAutoFocus.dll" /* its library, found by the library search */
#define MVAUTOFOCUS_TEXT_ONE_SHOT "autofocus" /* 390: one autofocus run */
#define MVAUTOFOCUS_MAX_FOCUS 255             /* 388: positions 0 (nearest) to 255 (farthest) */
#define MVAUTOFOCUS_DEFAULT_FOCUS 128         /* 391: the position after a reset */

/* Commands of the focus control; a read after each answers the position. */
#define CAMXU_FOCUS_CMD_SET 0x10      /* byte 3: the new focus position */
#define CAMXU_FOCUS_CMD_GET 0x11      /* only the answer */
#define CAMXU_FOCUS_CMD_ONE_SHOT 0x20 /* the camera focuses once by itself */

#endif /* MVFX_AUTOFOCUS_H */
