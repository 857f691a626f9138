// What the COM lookup (com_devenum.cpp) needs of the cameras below it: the
// list of the runtime's cameras, a device handle of one, its requests and its
// topology, and the letter-case rule of device paths. Implemented once over
// the runtime's own devices (common/com_backend_runtime.cpp) and once over the
// device seam of the Windows build (win32/com_devenum.cpp); the build picks
// the file. Internal to the runtime (not exported).
#ifndef MVFXRT_COMMON_COM_BACKEND_H
#define MVFXRT_COMMON_COM_BACKEND_H

#include <string>
#include <string_view>
#include <vector>

#include "mvfxrt/com.h"

namespace mvfxrt::com {

// Text in the system's WCHAR (char16_t on the POSIX runtime, wchar_t on
// Windows).
using Text = std::basic_string<WCHAR>;
using TextView = std::basic_string_view<WCHAR>;

// A camera as the lookup lists it.
struct Camera {
  Text path;
  Text name;
};

namespace dev {

// The cameras the runtime knows now: the process's registrations, then the
// machine hive's entries. ERROR_SUCCESS or a Win32 error.
DWORD ListCameras(std::vector<Camera>* pCameras);

// A device handle of the camera at path: ERROR_SUCCESS with *phDevice, or the
// open's error (ERROR_FILE_NOT_FOUND when the runtime does not know the path).
// Each call leaves the thread's last error alone.
DWORD OpenCamera(const Text& path, HANDLE* phDevice);
// One request to the camera's driver: ERROR_SUCCESS or its error; *pcbReturned
// the driver's count (also with ERROR_MORE_DATA).
DWORD ControlCamera(HANDLE hDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                    DWORD* pcbReturned);
void CloseCamera(HANDLE hDevice);

// The driver's topology: 0 nodes and no type for a removed camera.
DWORD NodeCount(HANDLE hDevice);
bool NodeType(HANDLE hDevice, DWORD dwNode, GUID* pType);

// Device paths compare without letter case: <0, 0, >0; UpperChar is the
// same rule for one character (for a moniker's hash).
int CompareNoCase(TextView a, TextView b);
WCHAR UpperChar(WCHAR c);

}  // namespace dev
}  // namespace mvfxrt::com

#endif  // MVFXRT_COMMON_COM_BACKEND_H
