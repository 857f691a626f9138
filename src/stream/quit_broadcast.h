// The quit broadcast: every manager open asks the running applications of the
// camera family to quit. Each application is a subkey of the applications key
// and listens for a registered window message ("<name>Quit Message") and a
// named event ("<name> Standalone Console Quit Event").
#ifndef MVFX_SUPPORT_QUIT_BROADCAST_H
#define MVFX_SUPPORT_QUIT_BROADCAST_H

#include "mvfxrt/win32.h"

// HKEY_LOCAL_MACHINE path of the applications key.
extern const WCHAR kCameraApplicationsKey[];

// Builds the two names of an application in 127-character buffers (126 and
// the terminator): the name cut at 126 characters, then the suffix as far as
// it fits. A cut is not an error.
constexpr DWORD QUIT_NAME_CCH = 127;
void BuildQuitMessageName(const WCHAR* pszApp, WCHAR (&szOut)[QUIT_NAME_CCH]);
void BuildQuitEventName(const WCHAR* pszApp, WCHAR (&szOut)[QUIT_NAME_CCH]);

// Opens the applications key and notifies every application in it; does
// nothing when the key cannot be opened. Never fails.
void QuitCameraApplications();

// Posts each application's quit message to all top-level windows and sets its
// quit event where one exists; lists the key's values on standard output.
void NotifyCameraApplications(HKEY hKey);

// Sets the named event only if it already exists; returns 1 when it was set.
// An event created by the probe itself is closed again at once.
BOOL SetExistingEvent(const WCHAR* pszName);

#endif  // MVFX_SUPPORT_QUIT_BROADCAST_H
