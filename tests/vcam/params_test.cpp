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
  EXPECT_EQ(vcam::FormatParameters(p), "source=pattern;format=YUY2;size=640x480;fps=30;active=on");
}

TEST(VcamParams, CanonicalTextParsesBackToTheSameConfiguration) {
  CameraParams p;
  std::string error;
  ASSERT_TRUE(
      ParseParameters("format=mjpg;size=320x240;fps=0;active=off;deviceinfo=unsupported;"
                      "autofocus=on;xu-nodes=3;xu-node=2;xu-length=8;xu-signature=a1B2",
                      &p, &error))
      << error;
  CameraParams q;
  ASSERT_TRUE(ParseParameters(vcam::FormatParameters(p), &q, &error)) << error;
  EXPECT_EQ(vcam::FormatParameters(q), vcam::FormatParameters(p));
  EXPECT_EQ(q.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_MJPG));
  EXPECT_EQ(q.dwFps, 0u);
  EXPECT_FALSE(q.bActive);
  EXPECT_FALSE(q.bDeviceInfo);
  EXPECT_EQ(q.autoFocus, vcam::AutoFocus::On);
  EXPECT_EQ(q.dwXuNode, 2u);
  EXPECT_EQ(q.abXuSignature[0], 0xA1);
  EXPECT_EQ(q.abXuSignature[1], 0xB2);
}

TEST(VcamParams, Y4mHeaderGivesFormatAndSize) {
  TempFolder dir;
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
  WriteFile(dir / "short.raw", std::string(640 * 480 * 2 - 1, 'x'));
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
    EXPECT_NE(error.find(c.key), std::string::npos) << c.text << " -> " << error;
  }
}

TEST(VcamParams, RawSourceTakesFormatAndSizeFromTheText) {
  TempFolder dir;
  WriteFile(dir / "two.raw", std::string(32 * 16 * 3 * 2, 'x'));
  CameraParams p;
  std::string error;
  ASSERT_TRUE(ParseParameters("source=" + dir / "two.raw" + ";format=rgb24;size=32x16", &p, &error))
      << error;
  EXPECT_EQ(p.source, vcam::SourceKind::Raw);
  EXPECT_EQ(p.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_RGB24));
}

}  // namespace
}  // namespace mvfx::vcamtest
