// The key records that the registry service has handed out and not taken
// back, each with its route (the user's hive in the process, or the attached
// camera's driver), decided once when the key is opened or created. A plug-in
// names a key by the address of its record; the service looks the address up
// here before it reads the record, so a record closed already, a copy, a wild
// or unmapped pointer is refused without being followed. One mutex guards the
// table; nothing else runs under it.
#ifndef MVFX_SETTINGS_REGKEY_TABLE_H
#define MVFX_SETTINGS_REGKEY_TABLE_H

#include "settings/regservice.h"

enum class RegKeyRoute : DWORD {
  User = 1,    // a key of the user's hive: qwKey's low half is the HKEY
  Driver = 2,  // a key that a camera's driver gave out: qwKey is its value
};

// A new record for qwKey (tag "RGTR"), listed with its route. Null (last
// error ERROR_NOT_ENOUGH_MEMORY) when the record or its table slot cannot be
// had; the key itself is the caller's to close then.
RegKeyHandle* NewRegKeyRecord(ULONGLONG qwKey, RegKeyRoute route);

// The route of a listed record; false for any other address, which is not
// read.
bool FindRegKeyRecord(const RegKeyHandle* pKey, RegKeyRoute* pRoute);

// Takes a record out of the table, clears its tag and frees it. An address
// that is not listed is left alone.
void FreeRegKeyRecord(RegKeyHandle* pKey);

#endif  // MVFX_SETTINGS_REGKEY_TABLE_H
