// The virtual camera's parameter text: defaults, what a Y4M header fixes, and
// every kind of text the camera cannot honour.
#include "params.h"

#include <gtest/gtest.h>

#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

using vcam::CameraParams;
using vcam::ParseParameters;

TEST(VcamParams, EmptyTextGivesEveryDefault) {
  CameraParams p;
  std::string error;
  ASSERT_TRUE(ParseParameters("", &p, &error)) << error;
  EXPECT_EQ(p.source, vcam::SourceKind::Pattern);
  EXPECT_EQ(p.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_YUY2));
  EXPECT_EQ(p.dwWidth, 640u);
  EXPECT_EQ(p.dwHeight, 480u);
  EXPECT_EQ(p.dwFps, 30u);
  EXPECT_TRUE(p.bActive);
  // Only these five keys are written here; deviceinfo, autofocus and the xu keys do not appear
  // while they have their defaults.
  EXPECT_EQ(vcam::FormatParameters(p), "source=pattern;format=YUY2;size=640x480;fps=30;active=on");
}

// The input is deliberately not canonical, with "mjpg" in lower case and "a1B2" in mixed case, so
// the first parse has to normalise it before the round trip.
TEST(VcamParams, CanonicalTextParsesBackToTheSameConfiguration) {
  CameraParams p;
  std::string error;
  ASSERT_TRUE(
      ParseParameters("format=mjpg;size=320x240;fps=0;active=off;deviceinfo=unsupported;"
                      "autofocus=on;xu-nodes=3;xu-node=2;xu-length=8;xu-signature=a1B2",
                      &p, &error))
      << error;
  // A fresh object, so that a key lost from the text would show as a default and not as a value
  // left over from p.
  CameraParams q;
  ASSERT_TRUE(ParseParameters(vcam::FormatParameters(p), &q, &error)) << error;
  EXPECT_EQ(vcam::FormatParameters(q), vcam::FormatParameters(p));
  // Equal texts alone would not reveal a field that FormatParameters leaves out, so the values are
  // also read from q.
  EXPECT_EQ(q.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_MJPG));
  // Zero must survive as a given value and not turn into the default of 30.
  EXPECT_EQ(q.dwFps, 0u);
  EXPECT_FALSE(q.bActive);
  EXPECT_FALSE(q.bDeviceInfo);
  EXPECT_EQ(q.autoFocus, vcam::AutoFocus::On);
  EXPECT_EQ(q.dwXuNode, 2u);
  // The signature is read as pairs of hex digits in either letter case, first pair first: "a1"
  // gives 0xA1 and "B2" gives 0xB2.
  EXPECT_EQ(q.abXuSignature[0], 0xA1);
  EXPECT_EQ(q.abXuSignature[1], 0xB2);
}

TEST(VcamParams, Y4mHeaderGivesFormatAndSize) {
  TempFolder dir;
  // C422 is served as YUY2 and each 4:2:0 variant as I420. A header without a colour tag counts as
  // 4:2:0.
  struct Case {
    const char* colour;
    DWORD dwType;
  } cases[] = {{"C422", PIN_MEDIA_TYPE_YUY2},      {"C420", PIN_MEDIA_TYPE_I420},
               {"C420jpeg", PIN_MEDIA_TYPE_I420},  {"C420mpeg2", PIN_MEDIA_TYPE_I420},
               {"C420paldv", PIN_MEDIA_TYPE_I420}, {"", PIN_MEDIA_TYPE_I420}};
  for (const Case& c : cases) {
    std::string file = dir / (std::string("in") + c.colour + ".y4m");
    WriteY4m(file, 64, 32, c.colour, 1);
    CameraParams p;
    std::string error;
    // The text names only the source, so format and size can come from nowhere but the header; the
    // defaults would be YUY2 and 640x480.
    ASSERT_TRUE(ParseParameters("source=" + file, &p, &error)) << c.colour << ": " << error;
    EXPECT_EQ(p.dwMediaType, c.dwType) << c.colour;
    EXPECT_EQ(p.dwWidth, 64u);
    EXPECT_EQ(p.dwHeight, 32u);
  }
}

TEST(VcamParams, RefusesWhatTheCameraCannotHonour) {
  TempFolder dir;
  WriteY4m(dir / "a.y4m", 64, 32, "C422", 1);
  WriteY4m(dir / "mono.y4m", 64, 32, "Cmono", 1);
  WriteY4m(dir / "odd.y4m", 63, 32, "C420", 1);
  WriteFile(dir / "notY4m.y4m", "RIFF....");
  // One byte less than a YUY2 frame at the default 640x480, 614,399 of 614,400.
  WriteFile(dir / "short.raw", std::string(640 * 480 * 2 - 1, 'x'));
  // Many rows sit just past a limit: 241 is one above the highest rate, 641 is an odd width, and
  // "4D5" leaves half a byte. A key given twice is refused, and so is a key without a value.
  struct Case {
    std::string text;
    const char* key;  // the key the message must name
  } cases[] = {
      {"colour=red", "colour"},
      {"fps=30;fps=25", "fps"},
      {"format", "format"},
      {"format=NV12", "format"},
      {"size=640", "size"},
      {"size=641x480", "size"},
      {"size=8192x8192", "size"},
      {"format=RGB24;size=4096x4096", "9437184"},
      {"fps=241", "fps"},
      {"fps=-1", "fps"},
      {"active=yes", "active"},
      {"source=movie.avi", "source"},
      {"source=" + dir / "missing.y4m", "source"},
      {"source=" + dir / "notY4m.y4m", "not a Y4M"},
      {"source=" + dir / "mono.y4m", "Cmono"},
      {"source=" + dir / "odd.y4m", "odd"},
      {"source=" + dir / "a.y4m" + ";format=I420", "format"},
      {"source=" + dir / "a.y4m" + ";size=32x32", "size"},
      {"source=" + dir / "short.raw", "whole number"},
      {"source=" + dir / "short.raw" + ";format=MJPG", "raw"},
      {"record=" + dir / "out.avi", "record"},
      {"record=" + dir / "nofolder/out.y4m", "record"},
      {"snapshots=" + dir / "nofolder", "snapshots"},
      {"deviceinfo=maybe", "deviceinfo"},
      {"autofocus=perhaps", "autofocus"},
      {"xu-nodes=2;xu-node=2", "xu-node"},
      {"xu-nodes=1", "xu-node"},  // the default node 1 is then outside the topology
      {"xu-signature=4D5", "xu-signature"},
  };
  for (const Case& c : cases) {
    CameraParams p;
    std::string error;
    EXPECT_FALSE(ParseParameters(c.text, &p, &error)) << c.text;
    // The text is looked for anywhere in the message, so a row may name a key, a limit or the
    // header's tag.
    EXPECT_NE(error.find(c.key), std::string::npos) << c.text << " -> " << error;
  }
}

// A Y4M file's frame rate, its frames and what the text says: the file's
// rate (nearest whole, at least 1) unless fps is given; a file that is not
// whole frames is refused with the reason.
TEST(VcamParams, Y4mFileGivesItsFrameRateAndMustHoldWholeFrames) {
  TempFolder dir;
  // A 4x2 picture in 4:2:0 has 12 bytes, and "FRAME\n" adds 6. Cutting the string at 9 thus leaves
  // 3 samples, the "3 of the 12" expected below.
  const std::string frame = "FRAME\n" + std::string(4 * 2 * 3 / 2, 'y');
  // Rates round to the nearest whole: 30000/1001 is 29.97 and gives 30, while 1/2 is raised to 1.
  // F0:0 counts as no rate and gives the default 30, but F0:1 is an error. A rate above 240 is
  // refused unless fps replaces it.
  struct Case {
    std::string rate;   // the header's F tag, "" for none
    std::string body;   // after the header
    std::string extra;  // more parameter text
    DWORD dwFps;        // 0: refused
    const char* reason;
  } cases[] = {
      {"F15:1", frame, "", 15, ""},
      {"F30000:1001", frame + frame, "", 30, ""},
      {"F1:2", frame, "", 1, ""},
      {"F0:0", frame, "", 30, ""},
      {"", frame, "", 30, ""},
      {"F15:1", frame, ";fps=0", 0, ""},  // fps=0 given: a frame for every pull
      {"F500:1", frame, "", 0, "above 240"},
      {"F500:1", frame, ";fps=60", 60, ""},
      {"F15", frame, "", 0, "bad frame rate"},
      {"F0:1", frame, "", 0, "bad frame rate"},
      {"F15:1", "", "", 0, "holds a header and no whole frame"},
      {"F15:1", frame + frame.substr(0, 9), "", 0, "truncated: its last frame has 3 of the 12"},
      {"F15:1", frame.substr(0, 10), "", 0, "truncated"},
      {"F15:1", frame + "FRAMEX\n", "", 0, "no FRAME line at byte"},
      {"F15:1", frame + "FRAME", "", 0, "no FRAME line"},
      {"F15:1", "FRAME" + std::string(300, ' '), "", 0, "without its end"},
      {"F15:1", "FRAME Ixyz\n" + frame.substr(6), "", 15, ""},  // frame parameters
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number keeps the file names apart and tells in a failure message which row it was,
    // counted from 1.
    std::string file = dir / ("f" + std::to_string(++n) + ".y4m");
    // The space belongs to the rate tag, so a row without one still gets a well-formed header,
    // "YUV4MPEG2 W4 H2 C420".
    WriteFile(file, "YUV4MPEG2 W4 H2 " + c.rate + (c.rate.empty() ? "" : " ") + "C420\n" + c.body);
    CameraParams p;
    std::string error;
    bool bOk = ParseParameters("source=" + file + c.extra, &p, &error);
    // The reason decides whether a row must fail, not dwFps: the row with fps=0 has a 0 there and
    // must still parse.
    if (c.reason[0]) {
      EXPECT_FALSE(bOk) << n;
      EXPECT_NE(error.find(c.reason), std::string::npos) << n << ": " << error;
      // rfind from position 0 tests how the message begins. The file's rate of 500 is reported
      // under fps, the other faults under source.
      EXPECT_EQ(error.rfind(c.rate == "F500:1" ? "fps:" : "source:", 0), 0u) << error;
    } else {
      ASSERT_TRUE(bOk) << n << ": " << error;
      EXPECT_EQ(p.dwFps, c.dwFps) << n;
    }
  }
}

TEST(VcamParams, RawSourceTakesFormatAndSizeFromTheText) {
  TempFolder dir;
  // Two RGB24 frames of 32 x 16 x 3 = 1,536 bytes each, 3,072 in all.
  WriteFile(dir / "two.raw", std::string(32 * 16 * 3 * 2, 'x'));
  CameraParams p;
  std::string error;
  // The source comes first in the text, yet its size must be checked against the format and size
  // that follow. By the defaults, the file would not hold even one frame.
  ASSERT_TRUE(ParseParameters("source=" + dir / "two.raw" + ";format=rgb24;size=32x16", &p, &error))
      << error;
  EXPECT_EQ(p.source, vcam::SourceKind::Raw);
  EXPECT_EQ(p.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
}

}  // namespace
}  // namespace mvfx::vcamtest
