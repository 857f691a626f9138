// Record tags: every heap record of the manager starts with four ASCII
// letters stored little-endian, which each operation checks before it touches
// the record, and which teardown clears before the block is freed.
#ifndef MVFX_MGR_TAGS_H
#define MVFX_MGR_TAGS_H

#include "mvfxrt/types.h"

constexpr DWORD MakeTag(const char (&letters)[5]) {
  return static_cast<DWORD>(static_cast<BYTE>(letters[0])) |
         static_cast<DWORD>(static_cast<BYTE>(letters[1])) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(letters[2])) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(letters[3])) << 24;
}

constexpr DWORD TAG_MANAGER = MakeTag("PNMG");       // PinMgrContext
constexpr DWORD TAG_DEVICE = MakeTag("DVCT");        // DeviceContext
constexpr DWORD TAG_EVENT = MakeTag("EVNT");         // EventEntry
constexpr DWORD TAG_DEVICE_SHARE = MakeTag("DVSH");  // DeviceShare: a record and its threads
constexpr DWORD TAG_PLUGIN = MakeTag("PICT");        // PlugInContext
constexpr DWORD TAG_REGKEY = MakeTag("RGTR");        // RegKeyHandle

#endif  // MVFX_MGR_TAGS_H
