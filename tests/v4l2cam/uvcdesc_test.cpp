// Finding the camera's extension unit in a USB descriptors file, including
// files that end early or name lengths that do not fit.
#include "uvcdesc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using mvfx::v4l2::FindExtensionUnit;
using mvfx::v4l2::ReadExtensionUnit;
using mvfx::v4l2::UsbGuid;
using Bytes = std::vector<uint8_t>;

// The camera family's extension-unit set, F679EF5B-54DF-4BFC-B8CB-CA7E89A5233F.
const UsbGuid kXu = {{0x5B, 0xEF, 0x79, 0xF6, 0xDF, 0x54, 0xFC, 0x4B, 0xB8, 0xCB, 0xCA, 0x7E, 0x89,
                      0xA5, 0x23, 0x3F}};
// Differs from kXu in its very first byte, so a unit with this code can only be skipped, never
// taken for the camera's.
const UsbGuid kOther = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Class 0x0E is USB video; subclass 1 is its control interface and 2 its streaming interface.
Bytes Interface(uint8_t cls, uint8_t subclass) { return {9, 0x04, 0, 0, 0, cls, subclass, 0, 0}; }

// An extension unit with one input pin and a two-byte control bitmap.
Bytes Unit(uint8_t id, const UsbGuid& code) {
  // Byte 0 is the length, 3 the unit id, 4 to 19 the code, 21 the pin count and 23 the bitmap
  // size. The cases below patch these offsets.
  Bytes b = {27, 0x24, 0x06, id, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0,
             0,  0,    0,    0,  0, 0, 2, 1, 3, 2, 0xFF, 0x03, 0};
  for (int i = 0; i < 16; ++i) b[4 + i] = code.ab[i];
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The total-length bytes stay 0 here and in kHeader, yet units must be found, so the search has to
// be bounded by the buffer size.
const Bytes kConfig = {9, 0x02, 0, 0, 2, 1, 0, 0x80, 250};
const Bytes kHeader = {13, 0x24, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1};

TEST(UvcDescriptors, FindsTheUnitOrRefusesTheDescriptors) {
  Bytes vc = Interface(0x0E, 0x01);
  Bytes vs = Interface(0x0E, 0x02);
  Bytes good = Join({kConfig, vc, kHeader, Unit(3, kOther), Unit(6, kXu)});
  Bytes lyingLength = good;
  // Offset 9 + 9 + 13 = 31 is the first unit's length byte. It claims 200 of the 54 bytes left, so
  // the good unit behind it must not be reached.
  lyingLength[kConfig.size() + vc.size() + kHeader.size()] = 200;  // past the end
  // A walk that steps by the length byte would never get past a 0.
  Bytes zeroLength = Join({kConfig, vc, Bytes{0, 0x24}, Unit(6, kXu)});
  Bytes pinsTooMany = Join({kConfig, vc, Unit(6, kXu)});
  pinsTooMany.back() = 0;
  // 45 - 27 + 21 = 39 is the unit's pin count; 40 pins from byte 22 would need 62 bytes of a
  // 27-byte unit.
  pinsTooMany[pinsTooMany.size() - 27 + 21] = 40;  // more pins than the unit holds
  // Eight bytes hold only the first four of the code's sixteen, all matching.
  Bytes shortUnit = Join({kConfig, vc, Bytes{8, 0x24, 0x06, 6, 0x5B, 0xEF, 0x79, 0xF6}});
  struct Case {
    const char* name;
    Bytes data;
    bool bFound;
    uint8_t id;
  } cases[] = {
      {"the family's unit after another", good, true, 6},
      {"cut inside the unit", Bytes(good.begin(), good.end() - 5), false, 0},
      {"a length past the end", lyingLength, false, 0},
      {"a zero length", zeroLength, false, 0},
      {"more pins than the unit holds", pinsTooMany, false, 0},
      {"a unit too short for its code", shortUnit, false, 0},
      {"the unit in a streaming interface", Join({kConfig, vs, Unit(6, kXu)}), false, 0},
      {"no interface before the unit", Join({kConfig, Unit(6, kXu)}), false, 0},
      {"unit id zero", Join({kConfig, vc, Unit(0, kXu)}), false, 0},
      {"only another unit", Join({kConfig, vc, Unit(3, kOther)}), false, 0},
      {"empty", Bytes{}, false, 0},
      {"one byte", Bytes{9}, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t id = 0;
    EXPECT_EQ(c.bFound, FindExtensionUnit(c.data.data(), c.data.size(), kXu, &id)) << c.name;
    // The id is compared only on success; its value after a refusal is left open.
    if (c.bFound) {
      EXPECT_EQ(c.id, id) << c.name;
    }
  }
}

TEST(UvcDescriptors, ReadsTheFileAfterTheDeviceDescriptor) {
  Bytes device = {18, 0x01, 0, 2, 0xEF, 2, 1, 64, 0x6D, 0x04, 0x5A, 0x08, 0, 1, 1, 2, 0, 1};
  Bytes body = Join({kConfig, Interface(0x0E, 0x01), Unit(4, kXu)});
  std::string file = ::testing::TempDir() + "uvcdesc_test_descriptors";
  auto write = [&](const Bytes& b) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  uint8_t id = 0;
  write(Join({device, body}));
  EXPECT_TRUE(ReadExtensionUnit(file, kXu, &id));
  EXPECT_EQ(4, id);
  write(Bytes(device.begin(), device.begin() + 10));  // cut inside the device descriptor
  EXPECT_FALSE(ReadExtensionUnit(file, kXu, &id));
  write(body);  // no device descriptor first
  EXPECT_FALSE(ReadExtensionUnit(file, kXu, &id));
  std::remove(file.c_str());
  EXPECT_FALSE(ReadExtensionUnit(file, kXu, &id));
}

}  // namespace
