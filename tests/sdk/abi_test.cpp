// ABI of the SDK headers: every wire record's size and field offsets against
// the fixed wire layout (wire_layout.inc), the same layout seen from C, the
// numeric codes (wire_codes.inc), the GUIDs' byte order and the entry point
// types. A header change that moves a field fails here with the record's and
// the field's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "abi_layout.h"
#include "mvfx/catalogue.h"
#include "mvfx/driver.h"
#include "mvfx/drvmodule.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "mvfxrt/ks.h"

namespace {

// The exports and the pointer types of run-time lookups must agree, calling
// convention included: a host that calls a stdcall export through a cdecl
// pointer corrupts its stack.
static_assert(std::is_same_v<decltype(&MvFxPlugInMgrEntryPoint), PFN_MvFxPlugInMgrEntryPoint>);
static_assert(std::is_same_v<decltype(&MvFxPlugInEntryPoint), PFN_MvFxPlugInEntryPoint>);
static_assert(!std::is_same_v<PFN_MvFxPlugInEntryPoint, DWORD (*)(DWORD, DWORD, void*)>,
              "the plug-in export is stdcall, not cdecl");
static_assert(!std::is_same_v<PFN_RegService, DWORD (*)(void*, DWORD, RegRequest*)>,
              "the registry service is stdcall, not cdecl");

struct LayoutRow {
  std::string name;  // "Record" or "Record.field"
  size_t cbOffset, cbExpectedOffset;
  size_t cbSize, cbExpectedSize;
};

std::vector<LayoutRow> CxxLayout() {
#define SDK_RECORD(type, size) rows.push_back({#type, 0, 0, sizeof(type), size});
#define SDK_FIELD(type, field, offset, size) \
  rows.push_back({#type "." #field, offsetof(type, field), offset, sizeof(type::field), size});
  std::vector<LayoutRow> rows;
#include "wire_layout.inc"
#undef SDK_RECORD
#undef SDK_FIELD
  return rows;
}

TEST(SdkWireLayout, RecordsMatchTheirTables) {
  for (const LayoutRow& row : CxxLayout()) {
    EXPECT_EQ(row.cbSize, row.cbExpectedSize) << "size of " << row.name;
    EXPECT_EQ(row.cbOffset, row.cbExpectedOffset) << "offset of " << row.name;
  }
}

TEST(SdkWireLayout, CLaysOutEveryRecordAsCxx) {
  const std::vector<LayoutRow> rows = CxxLayout();
  ASSERT_EQ(g_nSdkLayoutC, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SdkLayoutRow& c = g_aSdkLayoutC[i];
    const std::string name =
        std::string(c.pszRecord) + (c.pszField ? std::string(".") + c.pszField : "");
    ASSERT_EQ(name, rows[i].name);
    EXPECT_EQ(c.cbSize, rows[i].cbSize) << "size of " << name << " in C";
    EXPECT_EQ(c.cbOffset, rows[i].cbOffset) << "offset of " << name << " in C";
  }
}

// No record has padding that the compiler put in on its own: each field, as
// the compiler placed it, starts where the one before it ends, and the last
// ends the record. This holds the tables (which list every field in order) to
// the compiler's layout where -Wpadded cannot: the Windows compiler's record
// layout (ms_struct) leaves that warning silent.
TEST(SdkWireLayout, FieldsFollowEachOtherWithoutGaps) {
  const std::vector<LayoutRow> rows = CxxLayout();
  for (size_t i = 0; i < rows.size();) {
    const LayoutRow& record = rows[i++];
    size_t cbEnd = 0;
    for (; i < rows.size() && rows[i].name.rfind(record.name + ".", 0) == 0; ++i) {
      EXPECT_EQ(rows[i].cbOffset, cbEnd) << rows[i].name << " does not follow its predecessor";
      cbEnd = rows[i].cbOffset + rows[i].cbSize;
    }
    EXPECT_EQ(cbEnd, record.cbSize) << record.name << " has bytes after its last field";
  }
}

// The manager tells the two list forms apart by dwSize modulo 520, and bounds
// every entry array by dwSize: the size macros must end exactly after the
// last slot of the records they describe.
TEST(SdkWireLayout, EntryArraySizesEndAtTheLastSlot) {
  for (size_t n : {1u, 2u, 7u}) {
    EXPECT_EQ(offsetof(PinMgrListRequest, aEntries) + n * sizeof(PlugInEntry),
              size_t{PIN_MGR_LIST_REQUEST_SIZE(n)});
    EXPECT_EQ(offsetof(PinMgrShortListRequest, aEntries) + n * sizeof(PlugInEntry),
              size_t{PIN_MGR_SHORT_LIST_REQUEST_SIZE(n)});
    EXPECT_EQ(offsetof(PinMgrValueRequest, aEntries) + n * sizeof(PlugInEntry),
              size_t{PIN_MGR_VALUE_REQUEST_SIZE(n)});
    EXPECT_EQ(PIN_MGR_LIST_REQUEST_SIZE(n) % sizeof(PlugInEntry), 16u);
    EXPECT_EQ(PIN_MGR_SHORT_LIST_REQUEST_SIZE(n) % sizeof(PlugInEntry), 12u);
  }
}

TEST(SdkCodes, ValuesMatchTheWire) {
  struct Code {
    const char* pszName;
    unsigned long long qwValue, qwExpected;
  };
#define SDK_CODE(name, value) {#name, static_cast<unsigned long long>(name), value},
  const Code codes[] = {
#include "wire_codes.inc"
  };
#undef SDK_CODE
  for (const Code& code : codes) EXPECT_EQ(code.qwValue, code.qwExpected) << code.pszName;
}

// The GUID travels as 16 bytes, its first three groups little-endian.
TEST(SdkGuids, PropertySetsHaveTheirWireBytes) {
  const BYTE abService[16] = {0x74, 0xD6, 0x23, 0x77, 0x7C, 0x90, 0xF9, 0x4F,
                              0xAA, 0x14, 0x99, 0xB7, 0x27, 0xFB, 0xEE, 0x0E};
  const BYTE abXu[16] = {0x5B, 0xEF, 0x79, 0xF6, 0xDF, 0x54, 0xFC, 0x4B,
                         0xB8, 0xCB, 0xCA, 0x7E, 0x89, 0xA5, 0x23, 0x3F};
  EXPECT_EQ(0, std::memcmp(&KSPROPSETID_CameraService, abService, 16));
  EXPECT_EQ(0, std::memcmp(&KSPROPSETID_CameraXu, abXu, 16));

  const GUID service = STATIC_KSPROPSETID_CameraService;
  const GUID xu = STATIC_KSPROPSETID_CameraXu;
  EXPECT_EQ(0, std::memcmp(&service, abService, 16));
  EXPECT_EQ(0, std::memcmp(&xu, abXu, 16));
}

}  // namespace
