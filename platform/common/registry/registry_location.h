// Where the hives live: the folder named by MVFX_REGISTRY_DIR, or the
// per-machine and per-user defaults of the system (posix/registry_location.cpp
// on POSIX). Read when a hive is first used after start or after
// MvfxRtRegistryReset.
#ifndef MVFXRT_COMMON_REGISTRY_LOCATION_H
#define MVFXRT_COMMON_REGISTRY_LOCATION_H

#include <string>

#include "mvfxrt/types.h"

namespace mvfxrt::reg {

enum HiveIndex { kMachineHive = 0, kUserHive = 1, kHiveCount = 2 };

// The database file of a hive, its folder created when missing. A folder that
// cannot be created gives ERROR_CANTOPEN.
LONG LocateHiveFile(HiveIndex hive, std::string* pFile);

// The database file of a hive as LocateHiveFile would name it now, creating
// nothing: for tools that show where the hives are and for commands that only
// read. ERROR_CANTOPEN when no folder can be named.
LONG FindHiveFile(HiveIndex hive, std::string* pFile);

// The name under which the object manager lists the current user's hive
// below \REGISTRY\USER (a security identifier on Windows).
std::u16string CurrentUserHiveName();

}  // namespace mvfxrt::reg

#endif  // MVFXRT_COMMON_REGISTRY_LOCATION_H
