// The autofocus probe on a fake V4L2 camera: a camera whose USB descriptors
// carry the family's extension unit answers the probe from that unit
// (UVCIOC_CTRL_QUERY on the node); one without it, or with descriptors that
// end early or lie about a length, keeps the focus-control mapping.
#include "devenum/autofocus.h"
#include "devenum/capture_filter.h"
#include "v4l2_fixture.h"

namespace mvfx::v4l2test {
namespace {

using Bytes = std::vector<uint8_t>;

// A device descriptor, a configuration, a VideoControl interface and the
// family's extension unit with the id given.
Bytes Descriptors(uint8_t unit) {
  Bytes b = {18,   0x01, 0,    2,    0xEF, 2,    1,    64,   0x56, 0x4D, 0xF1, 0x0A, 0,
             1,    1,    2,    0,    1,    9,    0x02, 0,    0,    2,    1,    0,    0x80,
             250,  9,    0x04, 0,    0,    0,    0x0E, 1,    0,    0,    27,   0x24, 0x06,
             unit, 0x5B, 0xEF, 0x79, 0xF6, 0xDF, 0x54, 0xFC, 0x4B, 0xB8, 0xCB, 0xCA, 0x7E,
             0x89, 0xA5, 0x23, 0x3F, 2,    1,    3,    2,    0xFF, 0x03, 0};
  return b;
}

struct ProbeResult {
  BOOL bFound = 0;
  DWORD dwNode = 0;
  std::string xuLog;  // the unit queries the node saw
};

ProbeResult ProbeCamera(FakeDevices& d, const std::string& config, const Bytes* descriptors) {
  Usb usb{0x4d56, 0x0af1, 0, "3-1"};
  d.AddNode("video0", config, &usb);
  if (descriptors) {
    std::ofstream(d.Sys() + "/devices/pci0000:00/usb1/3-1/descriptors", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptors->data()),
               static_cast<std::streamsize>(descriptors->size()));
  }
  WString path = PathOf(d.Dev() + "/video0");
  EXPECT_EQ(Api().pfnCreate(path.c_str(), WTEXT("cam"), WTEXT("")),
            static_cast<DWORD>(ERROR_SUCCESS));
  ProbeResult r;
  CaptureFilterLookup lookup = {};
  if (FindCaptureFilter(path.c_str(), &lookup))
    r.bFound = ProbeAutoFocus(lookup.pFilter, &r.dwNode, nullptr);
  ReleaseCaptureFilter(&lookup);
  Api().pfnRemove(path.c_str());
  std::vector<uint8_t> log = FakeDevices::Read(d.Dev() + "/video0.xu");
  r.xuLog.assign(log.begin(), log.end());
  return r;
}

TEST(V4l2Probe, TheCamerasUnitAnswersTheProbe) {
  FakeDevices d;
  Bytes desc = Descriptors(6);
  // Signature 'M' 'V', then the capability bits with autofocus.
  ProbeResult r = ProbeCamera(d, "formats=YUYV 64x48 30\nxu=6 0:4D 1:56 4:02\n", &desc);
  EXPECT_TRUE(r.bFound);
  EXPECT_EQ(r.dwNode, 1u);
  // The control length (UVC_GET_LEN, 0x85), then each exchange a SET_CUR
  // (0x01) and a GET_CUR (0x81) of the probe's data size, on unit 6.
  const std::string sel = " " + std::to_string(KSPROPERTY_CAMXU_PROBE_CONTROL) + " ";
  std::string exchange = "6" + sel + "1 4\n6" + sel + "129 4\n";
  EXPECT_EQ(r.xuLog, "6" + sel + "133 2\n" + exchange + exchange + exchange);
}

TEST(V4l2Probe, TheUnitsAnswersDecide) {
  FakeDevices d;
  Bytes desc = Descriptors(6);
  // The unit says no autofocus; the focus controls would have said yes.
  ProbeResult r = ProbeCamera(d, "formats=YUYV 64x48 30\nfocus=1\nxu=6 0:4D 1:56 4:00\n", &desc);
  EXPECT_FALSE(r.bFound);
}

TEST(V4l2Probe, WithoutAUsableUnitTheFocusControlsServe) {
  Bytes cut = Descriptors(6);
  cut.resize(cut.size() - 4);
  Bytes lying = Descriptors(6);
  lying[36] = 90;  // the unit's length runs past the end
  struct Case {
    const char* name;
    const Bytes* descriptors;
  } cases[] = {
      {"no descriptors file", nullptr}, {"cut in the unit", &cut}, {"a lying length", &lying}};
  for (const Case& c : cases) {
    FakeDevices d;
    ProbeResult r =
        ProbeCamera(d, "formats=YUYV 64x48 30\nfocus=1\nxu=6 0:4D 1:56 4:00\n", c.descriptors);
    EXPECT_TRUE(r.bFound) << c.name;
    EXPECT_EQ(r.dwNode, 1u) << c.name;
    EXPECT_EQ(r.xuLog, "") << c.name;  // the unit is never asked
  }
}

}  // namespace
}  // namespace mvfx::v4l2test
