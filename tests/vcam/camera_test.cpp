// The virtual camera through its driver table, as the runtime calls it: every
// property of the camera service set, the sources and the sink, the event
// registrations and the clock, the registry subtree and the scripted faults.
#define MVFX_DEFINE_GUIDS
#include <png.h>

#include <chrono>

#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

// Typed as DWORD so that EXPECT_EQ compares values of the same signedness. The other codes are
// cast where they are used, for the same reason.
constexpr DWORD kOk = ERROR_SUCCESS;

// Shared ground for the tests below: it checks that the module is there, hands out device paths
// and owns a scratch folder. gtest builds a new fixture object for every test, so files from one
// test never show up in another.
class VcamCamera : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes gtest skip the test body. Without it, a missing module would
  // turn every test into a null dereference through the driver or control table.
  void SetUp() override {
    ASSERT_NE(Module::Get().ops, nullptr) << "MvVirtualCam.dll not found in MVFX_MODULE_PATH";
    ASSERT_NE(Module::Get().api, nullptr);
  }
  // The counter is static, so numbering runs on across the tests of the process: the first path
  // ends in #1, the next in #2. Some tests keep two cameras alive at once, and creating a camera
  // on a path already taken is refused.
  static std::u16string NextPath() {
    static int n = 0;
    return u"\\\\?\\vcam-test#" + U16(std::to_string(++n));
  }
  TempFolder dir_;
};

// Auto-reset, initially unset and unnamed. Auto-reset matters: a successful wait clears the event,
// which the tests use to tell one signal from the next.
HANDLE NewEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
// Polls without blocking, and clears the event when it was set. Two calls in a row therefore
// return true and then false for a single signal. Ask once per expected signal.
bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// ------------------------------------------------------------- status, format

TEST_F(VcamCamera, StatusAndFormatOfEveryMediaType) {
  // Expected sizes follow the pixel layout: YUY2 takes 2 bytes a pixel (640*480*2 = 614400), I420
  // one and a half (320*240*3/2 = 115200), RGB24 three (160*120*3 = 57600). MJPG has no fixed size
  // and reports the RGB24 size as its bound (320*240*3 = 230400). Intervals count 100 ns units,
  // cut to whole numbers: 10000000/30 = 333333. A rate of 0 has no interval to divide out and is
  // reported as 1.
  struct Case {
    const char* params;
    DWORD w, h, cbImage, type;
    ULONGLONG interval;
  } cases[] = {
      {"", 640, 480, 614400, PIN_MEDIA_TYPE_YUY2, 333333},
      {"format=I420;size=320x240;fps=25", 320, 240, 115200, PIN_MEDIA_TYPE_I420, 400000},
      {"format=RGB24;size=160x120;fps=10", 160, 120, 57600, PIN_MEDIA_TYPE_RGB24, 1000000},
      {"format=MJPG;size=320x240", 320, 240, 230400, PIN_MEDIA_TYPE_MJPG, 333333},
      {"fps=0", 640, 480, 614400, PIN_MEDIA_TYPE_YUY2, 1},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so one camera is gone before the next case starts.
    Device dev(NextPath(), U16(c.params));
    ASSERT_EQ(dev.created(), kOk) << c.params;
    auto s = Request<CamSvcStatusRequest>(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(dev.Status(&s), 0u);
    CamSvcVideoFormat f = dev.Format();
    EXPECT_EQ(f.dwWidth, c.w) << c.params;
    EXPECT_EQ(f.dwHeight, c.h) << c.params;
    EXPECT_EQ(f.dwImageSize, c.cbImage) << c.params;
    EXPECT_EQ(f.dwMediaType, c.type) << c.params;
    EXPECT_EQ(f.qwFrameInterval, c.interval) << c.params;
  }
}

// Refusals come at two levels. A wrong control code, a short buffer or a foreign property set
// fails the call itself; an unknown id or a wrong flag inside the right set lets the call succeed
// and puts the refusal in the reply's status.
TEST_F(VcamCamera, RequestsOutsideTheSetOrShortOrWrongAreRefused) {
  Device dev(NextPath(), u"");
  ASSERT_EQ(dev.created(), kOk);
  const MvfxDriverOps* ops = Module::Get().ops;
  auto s = Request<CamSvcStatusRequest>(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
  DWORD cb = 0;
  EXPECT_EQ(ops->pfnIoControl(dev.handle(), 0x220000, &s, sizeof s, &s, sizeof s, &cb),
            static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // 20 bytes do not even hold the 24-byte KSPROPERTY header, so neither id nor flags may be read
  // from them.
  EXPECT_EQ(ops->pfnIoControl(dev.handle(), IOCTL_KS_PROPERTY, &s, 20, &s, 20, &cb),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  auto fmt = Request<CamSvcVideoFormat>(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
  // A marker value: if the camera filled in the reply before checking the length, the width would
  // no longer be 0xABCD.
  fmt.dwWidth = 0xABCD;
  EXPECT_EQ(ops->pfnIoControl(dev.handle(), IOCTL_KS_PROPERTY, &fmt, 48, &fmt, 48, &cb),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(fmt.dwWidth, 0xABCDu) << "a short buffer is left alone";
  CamSvcStatusRequest other = s;
  // Flips one bit of the set's GUID, the smallest possible difference, so a comparison of just
  // part of the GUID's first field would be caught. The id and flags stay valid.
  other.Property.Set.Data1 ^= 1;
  EXPECT_EQ(dev.Send(&other), 1170u);  // ERROR_SET_NOT_FOUND
  auto unknown = Request<CamSvcStatusRequest>(775, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(dev.Status(&unknown), static_cast<DWORD>(CAMSVC_STATUS_NOT_SUPPORTED));
  // A known id with the wrong direction: status can be read but not set.
  auto wrongFlag =
      Request<CamSvcStatusRequest>(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_SET);
  EXPECT_EQ(dev.Status(&wrongFlag), static_cast<DWORD>(MVVCAM_STATUS_BAD_REQUEST));
}

TEST_F(VcamCamera, DeviceInfoOrNotSupported) {
  Device on(NextPath(), u"");
  auto r = Request<CamSvcDeviceInfo>(KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(on.Status(&r), 0u);
  EXPECT_EQ(r.dwDeviceInfo1, 0x00010000u);
  // The position is part of the expectation: 14 characters come before the phrase. A missing
  // phrase gives npos and fails too.
  EXPECT_EQ(std::u16string(r.szDeviceInfo).find(u"virtual camera"), 14u);
  Device off(NextPath(), u"deviceinfo=unsupported");
  auto q = Request<CamSvcDeviceInfo>(KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(off.Status(&q), 4864u);
  EXPECT_EQ(q.szDeviceInfo[0], 0) << "nothing but the status is written";
}

// ---------------------------------------------------------------- sources

TEST_F(VcamCamera, Y4mFramesInFileOrderLoopingByteForByte) {
  // 4:2:2 files come out repacked as YUY2, while the 4:2:0 variants come out as I420 with their
  // bytes untouched. The colour tags differ in chroma siting, which must not change the data.
  struct Case {
    const char* colour;
    bool bPacked;
  } cases[] = {{"C422", true},
               {"C420jpeg", false},
               {"C420mpeg2", false},
               {"C420paldv", false},
               {"C420", false}};
  for (const Case& c : cases) {
    // Named after the colour tag, so the cases do not overwrite each other's file.
    std::string file = dir_ / (std::string(c.colour) + ".y4m");
    // Frame headers may carry parameters of their own.
    auto frames = WriteY4m(file, 64, 32, c.colour, 3, " Ixyz");
    Device dev(NextPath(), U16("source=" + file));
    ASSERT_EQ(dev.created(), kOk) << c.colour;
    CamSvcVideoFormat f = dev.Format();
    ASSERT_EQ(f.dwMediaType,
              static_cast<DWORD>(c.bPacked ? PIN_MEDIA_TYPE_YUY2 : PIN_MEDIA_TYPE_I420));
    // The library's room for the frame: the exact size for YUY2, the whole
    // buffer for every other type.
    DWORD cbRoom = c.bPacked ? f.dwImageSize : CAMSVC_FRAME_BUFFER_SIZE;
    std::vector<char> buf(cbRoom);
    // Five pulls from three frames give 0, 1, 2, 0, 1, which covers the wrap to the start and one
    // step beyond it.
    for (unsigned n = 0; n < 5; ++n) {
      ASSERT_EQ(dev.Pull(buf.data(), cbRoom), 0u);
      std::string expect = c.bPacked ? PackedYuy2(frames[n % 3], 64, 32) : frames[n % 3];
      // Compares dwImageSize bytes and no more, because the room for an I420 frame is larger than
      // the frame and its tail is not part of the image.
      ASSERT_EQ(std::string(buf.data(), f.dwImageSize), expect) << c.colour << " frame " << n;
      ASSERT_EQ(dev.Return(buf.data(), cbRoom), 0u);
    }
  }
}

TEST_F(VcamCamera, ShortFrameRoomFailsAndWritesNothing) {
  std::string file = dir_ / "in.y4m";
  WriteY4m(file, 64, 32, "C422", 2);
  // Sizes for 64x32: 4096 bytes in YUY2, 3072 in I420 and 6144 in RGB24.
  struct Case {
    std::string params;
    DWORD cbNeed;  // 0: a compressed frame, whose size is found by trying
  } cases[] = {{"source=" + file, 64 * 32 * 2},
               {"format=I420;size=64x32", 64 * 32 * 3 / 2},
               {"format=RGB24;size=64x32", 64 * 32 * 3},
               {"format=MJPG;size=64x32", 0}};
  for (const Case& c : cases) {
    Device dev(NextPath(), U16(c.params));
    ASSERT_EQ(dev.created(), kOk) << c.params;
    // A compressed frame's size is known only once it is made: a room of
    // 100 bytes is too small for any, and the whole buffer is ample.
    DWORD cbShort = c.cbNeed ? c.cbNeed - 1 : 100;
    DWORD cbRoom = c.cbNeed ? c.cbNeed : CAMSVC_FRAME_BUFFER_SIZE;
    // Filled with a known byte and made 16 bytes longer than the room offered, so that a write
    // past the end lands in the guard and is seen.
    std::vector<BYTE> buf(cbRoom + 16, 0x5A);
    EXPECT_EQ(dev.Pull(buf.data(), cbShort), static_cast<DWORD>(MVVCAM_STATUS_BUFFER_TOO_SMALL));
    // Every byte must still be 0x5A, including those inside the offered room. That rules out a
    // partial copy before the size check.
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x5A), static_cast<long>(buf.size()))
        << c.params << ": a refused pull writes nothing";
    // A refused pull must leave the frame counter alone as well as the buffer.
    EXPECT_EQ(dev.Counters().dwFramesPulled, 0u);
    // The room takes the frame and not a byte more.
    EXPECT_EQ(dev.Pull(buf.data(), cbRoom), 0u);
    // The newest log entry belongs to the pull just made. It is the way to learn a JPEG's length,
    // which the caller cannot work out from the format.
    DWORD cbWritten = dev.Log().back().cbWritten;
    EXPECT_TRUE(c.cbNeed ? cbWritten == c.cbNeed : cbWritten > 100) << c.params;
    // Everything behind the written part is unchanged: the 16 guard bytes for the fixed sizes, the
    // whole unused rest of the buffer for MJPG.
    EXPECT_EQ(std::count(buf.begin() + cbWritten, buf.end(), 0x5A),
              static_cast<long>(buf.size() - cbWritten));
  }
}

TEST_F(VcamCamera, RawSourceAndPatternFormats) {
  // A raw RGB24 file holds top-down rows; the camera serves them bottom-up.
  std::string raw = FrameBytes(4 * 2 * 3, 0) + FrameBytes(4 * 2 * 3, 1);
  // Two frames of 4x2 pixels at 3 bytes each: 24 bytes a frame, 12 bytes a row, 48 in the file.
  // The file has no header, so format and size are given in the parameters below.
  WriteFile(dir_ / "in.raw", raw);
  Device dev(NextPath(), U16("source=" + (dir_ / "in.raw") + ";format=RGB24;size=4x2"));
  ASSERT_EQ(dev.created(), kOk);
  char buf[24];
  // Three pulls read frames 0, 1 and 0 again, so the loop back to the file's start is covered.
  for (unsigned n = 0; n < 3; ++n) {
    ASSERT_EQ(dev.Pull(buf, sizeof buf), 0u);
    std::string frame = raw.substr((n % 2) * 24, 24);
    // The first 12 bytes served are the file's second row (bytes 12 to 23), and the next 12 are
    // its first row.
    EXPECT_EQ(std::string(buf, 12), frame.substr(12, 12)) << n;
    EXPECT_EQ(std::string(buf + 12, 12), frame.substr(0, 12)) << n;
    ASSERT_EQ(dev.Return(buf, sizeof buf), 0u);
  }
  // A file keeps its format and size; only the rate changes.
  EXPECT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_YUY2, 4, 2, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Same format and size as the file, so the change of rate goes through: 10000000/10 gives the
  // interval of 1000000.
  EXPECT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_RGB24, 4, 2, 10), kOk);
  EXPECT_EQ(dev.Format().qwFrameInterval, 1000000u);

  // The pattern moves: consecutive frames differ; an MJPG frame is one JPEG.
  Device pat(NextPath(), u"format=MJPG;size=64x32");
  // Equal in size and both zeroed at the start, so the final comparison can differ through nothing
  // but the bytes the two pulls wrote.
  std::vector<BYTE> a(CAMSVC_FRAME_BUFFER_SIZE), b(CAMSVC_FRAME_BUFFER_SIZE);
  ASSERT_EQ(pat.Pull(a.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  ASSERT_EQ(pat.Pull(b.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  // FF D8 is the start-of-image marker that opens a JPEG stream.
  EXPECT_EQ(a[0], 0xFF);
  EXPECT_EQ(a[1], 0xD8);
  EXPECT_NE(a, b);
}

// ------------------------------------------------------------------ events

TEST_F(VcamCamera, ActivityEventsAtRegistrationAndOnChange) {
  Device dev(NextPath(), u"");
  // One event per id, so a signal sent to the wrong id shows up on the wrong handle.
  HANDLE active = NewEvent(), inactive = NewEvent(), changed = NewEvent(), format = NewEvent();
  EXPECT_EQ(dev.Register(active, CAMSVC_EVENT_DEVICE_ACTIVE), 0u);
  EXPECT_TRUE(IsSet(active)) << "an active camera sets 258 at its registration";
  EXPECT_EQ(dev.Register(inactive, CAMSVC_EVENT_DEVICE_INACTIVE), 0u);
  // The camera is active at this point, so registering for the opposite state must not signal it.
  EXPECT_FALSE(IsSet(inactive));
  EXPECT_EQ(dev.Register(changed, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  EXPECT_EQ(dev.Register(format, CAMSVC_EVENT_FORMAT_CHANGED), 0u);

  EXPECT_EQ(Api().pfnSetActive(dev.path(), FALSE), kOk);
  EXPECT_TRUE(IsSet(inactive));
  // The signal from registration was consumed by the check above, so an event found set here would
  // be a new and wrong one.
  EXPECT_FALSE(IsSet(active));
  // Room for a full 640x480 YUY2 frame, which leaves inactivity as the one reason to refuse the
  // pull.
  std::vector<BYTE> buf(614400);
  EXPECT_EQ(dev.Pull(buf.data(), 614400), static_cast<DWORD>(MVVCAM_STATUS_INACTIVE));
  EXPECT_EQ(Api().pfnSetActive(dev.path(), TRUE), kOk);
  EXPECT_TRUE(IsSet(active));
  EXPECT_EQ(Api().pfnSignalChanged(dev.path()), kOk);
  EXPECT_TRUE(IsSet(changed));
  EXPECT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_I420, 320, 240, 15), kOk);
  // This check also clears the event, and the refused change further down relies on that.
  EXPECT_TRUE(IsSet(format));
  CamSvcVideoFormat f = dev.Format();
  EXPECT_EQ(f.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_I420));
  // 10000000/15 is 666666.67, cut down rather than rounded.
  EXPECT_EQ(f.qwFrameInterval, 666666u);
  EXPECT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_YV12, 320, 240, 15),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(IsSet(format)) << "a refused format change signals nothing";

  // An inactive camera sets 259 at the registration.
  Device off(NextPath(), u"active=off");
  // The roles are swapped here: the inactive event is signalled at registration and the active one
  // is not.
  HANDLE offInactive = NewEvent(), offActive = NewEvent();
  EXPECT_EQ(off.Register(offActive, CAMSVC_EVENT_DEVICE_ACTIVE), 0u);
  EXPECT_EQ(off.Register(offInactive, CAMSVC_EVENT_DEVICE_INACTIVE), 0u);
  EXPECT_FALSE(IsSet(offActive));
  EXPECT_TRUE(IsSet(offInactive));
  for (HANDLE h : {active, inactive, changed, format, offInactive, offActive}) CloseHandle(h);
}

// A registration is identified by the pair of event and id. The four calls below use three
// different pairs, so three registrations exist; a repeated pair adds nothing and needs just one
// unregistration.
TEST_F(VcamCamera, RegistrationsEndOneByOneAndASecondOneReplacesTheFirst) {
  Device dev(NextPath(), u"");
  HANDLE a = NewEvent(), b = NewEvent();
  EXPECT_EQ(dev.Register(a, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  EXPECT_EQ(dev.Register(b, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  EXPECT_EQ(dev.Register(a, CAMSVC_EVENT_FORMAT_CHANGED), 0u);  // same event, other id
  EXPECT_EQ(dev.Register(a, CAMSVC_EVENT_DEVICE_CHANGED), 0u);  // the same pair again
  EXPECT_EQ(dev.Counters().dwRegistrations, 3u);
  EXPECT_EQ(dev.Unregister(a, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  EXPECT_EQ(dev.Unregister(a, CAMSVC_EVENT_DEVICE_CHANGED),
            static_cast<DWORD>(MVVCAM_STATUS_NOT_REGISTERED))
      << "one unregistration ends a registration made twice";
  EXPECT_EQ(Api().pfnSignalChanged(dev.path()), kOk);
  // The handle is still registered, but for format changes, which this signal does not touch.
  EXPECT_FALSE(IsSet(a));
  EXPECT_TRUE(IsSet(b));
  // Both the handle and the id are known, but never together, so there is no such pair to end.
  EXPECT_EQ(dev.Unregister(b, CAMSVC_EVENT_FORMAT_CHANGED),
            static_cast<DWORD>(MVVCAM_STATUS_NOT_REGISTERED));
  EXPECT_EQ(dev.Register(a, 261), static_cast<DWORD>(MVVCAM_STATUS_BAD_REQUEST));
  EXPECT_EQ(dev.Register(nullptr, CAMSVC_EVENT_STREAM),
            static_cast<DWORD>(MVVCAM_STATUS_BAD_REQUEST));
  // Left are b for device changes and a for format changes. The refused calls above neither added
  // nor removed anything.
  EXPECT_EQ(dev.Counters().dwRegistrations, 2u);
  CloseHandle(a);
  CloseHandle(b);
}

// Windows may hand a closed handle's value to the next object. A camera that kept the bare value
// would then set a stranger's event, so it has to hold its own reference to the object while still
// finding the registration by the caller's value.
TEST_F(VcamCamera, AnEventClosedWithoutUnregistrationIsNeverSetUnderItsValue) {
  Device dev(NextPath(), u"");
  HANDLE closed = NewEvent();
  ASSERT_EQ(dev.Register(closed, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  ASSERT_TRUE(CloseHandle(closed));
  // New events, one of which may well get the closed one's value.
  std::vector<HANDLE> fresh;
  // Several are made to raise the chance that the old value is used again.
  for (int i = 0; i < 4; ++i) fresh.push_back(NewEvent());
  ASSERT_EQ(Api().pfnSignalChanged(dev.path()), kOk);
  for (HANDLE h : fresh) EXPECT_FALSE(IsSet(h));
  // Unregistering still works by the old value, although the caller's handle is gone.
  EXPECT_EQ(dev.Unregister(closed, CAMSVC_EVENT_DEVICE_CHANGED), 0u);
  for (HANDLE h : fresh) CloseHandle(h);
  // The camera's references are gone with the registrations.
  EXPECT_EQ(dev.Counters().dwRegistrations, 0u);
  EXPECT_EQ(dev.Register(reinterpret_cast<HANDLE>(0x7777), CAMSVC_EVENT_DEVICE_CHANGED),
            static_cast<DWORD>(MVVCAM_STATUS_BAD_REQUEST))
      << "a value that names no object cannot be registered";
}

TEST_F(VcamCamera, ClockSetsTheStreamEventAtTheRateUntilUnregistered) {
  Device dev(NextPath(), u"fps=50");
  HANDLE stream = NewEvent();
  // Taken before the registration, so the measured time can be too long but never too short for
  // the lower bound.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(dev.Register(stream, CAMSVC_EVENT_STREAM), 0u);
  constexpr int kTicks = 10;
  for (int i = 0; i < kTicks; ++i)
    ASSERT_EQ(WaitForSingleObject(stream, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << i;
  // Ten ticks at 50 per second never come sooner than nine intervals after
  // the registration (a slow machine only makes it later).
  auto elapsed = std::chrono::steady_clock::now() - start;
  // At 50 fps an interval is 20 ms. The first tick may come with the registration, so ten ticks
  // span nine intervals: 180 ms, less 5 ms for timer granularity, gives 175. No upper bound is
  // checked, since a loaded machine would break it.
  EXPECT_GE(elapsed, std::chrono::milliseconds(9 * 20 - 5));
  ASSERT_EQ(dev.Unregister(stream, CAMSVC_EVENT_STREAM), 0u);
  // Read after the unregistration, so a tick that slipped in before it is already counted.
  DWORD dwSets = dev.Counters().adwSet[1];
  // Clears a tick that may have come between the last wait and the unregistration; otherwise the
  // wait below would succeed on it.
  ResetEvent(stream);
  // 100 ms is five intervals, long enough for a clock still running to show itself.
  EXPECT_EQ(WaitForSingleObject(stream, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(dev.Counters().adwSet[1], dwSets) << "no tick after the unregistration";
  CloseHandle(stream);
}

// With a rate of 0 the frames are driven by the consumer: the registration signals the first one,
// and from then on each hand-back signals the next.
TEST_F(VcamCamera, AtFpsZeroEveryReturnReadiesTheNextFrame) {
  Device dev(NextPath(), u"fps=0;size=64x32");
  HANDLE stream = NewEvent();
  ASSERT_EQ(dev.Register(stream, CAMSVC_EVENT_STREAM), 0u);
  std::vector<BYTE> a(64 * 32 * 2), b(64 * 32 * 2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(IsSet(stream)) << "a frame is ready at once, " << i;
    // The first check consumed the signal; a second one here would mean that something signals
    // without waiting for the hand-back.
    EXPECT_FALSE(IsSet(stream));
    // The buffers alternate b, a, b, so at the end b holds the third frame and a the second. The
    // comparison after the loop is between two neighbouring frames.
    ASSERT_EQ(dev.Pull(i % 2 ? a.data() : b.data(), 64 * 32 * 2), 0u);
    EXPECT_FALSE(IsSet(stream)) << "not before the frame is back";
    ASSERT_EQ(dev.Return(i % 2 ? a.data() : b.data(), 64 * 32 * 2), 0u);
  }
  EXPECT_NE(a, b) << "every pull is a new frame";
  EXPECT_EQ(dev.Unregister(stream, CAMSVC_EVENT_STREAM), 0u);
  CloseHandle(stream);
}

// ------------------------------------------------------------------ sink

TEST_F(VcamCamera, ReturnedFramesAreRecordedInOrderOneFilePerFormat) {
  std::string record = dir_ / "rec.y4m";
  Device dev(NextPath(), U16("size=8x4;record=" + record));
  std::vector<BYTE> buf(CAMSVC_FRAME_BUFFER_SIZE);
  // YUY2 frames handed back (changed in place, as plug-ins do), one failed
  // pull whose hand-back records nothing, then an I420, RGB24 and MJPG
  // segment each.
  std::string expectY4m = "YUV4MPEG2 W8 H4 F30:1 Ip A1:1 C422\n";
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(dev.Pull(buf.data(), 64), 0u);
    // Overwrites the pulled picture with 0 to 63, then 64 to 127. The file can match only if the
    // sink stores what is handed back, not what the camera gave out.
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<BYTE>(n * 64 + i);
    ASSERT_EQ(dev.Return(buf.data(), 64), 0u);
    std::string yuy2(reinterpret_cast<char*>(buf.data()), 64), y, u, v;
    // Four YUY2 bytes hold two pixels as Y U Y V: bytes 0 and 2 go to luma, 1 to U and 3 to V. An
    // 8x4 frame gives planes of 32, 16 and 16 bytes.
    for (int i = 0; i < 64; i += 4) {
      y += {yuy2[i], yuy2[i + 2]};
      u += yuy2[i + 1];
      v += yuy2[i + 3];
    }
    expectY4m += "FRAME\n" + y + u + v;
  }
  // One byte short of a frame. The hand-back that follows is accepted, yet the file compared below
  // holds two frames and no third.
  EXPECT_EQ(dev.Pull(buf.data(), 63), static_cast<DWORD>(MVVCAM_STATUS_BUFFER_TOO_SMALL));
  EXPECT_EQ(dev.Return(buf.data(), 63), 0u);
  ASSERT_EQ(Api().pfnFlush(dev.path()), kOk);
  EXPECT_EQ(ReadFile(record), expectY4m);

  // A rate of 0 in this call keeps the current one, as F30:1 in the next header shows; in the
  // parameter text, fps=0 selects the unclocked mode instead. The format change also starts a new
  // file, with a number added to the name.
  ASSERT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_I420, 8, 4, 0), kOk);
  ASSERT_EQ(dev.Pull(buf.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  std::string i420(reinterpret_cast<char*>(buf.data()), 48);
  ASSERT_EQ(dev.Return(buf.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  EXPECT_EQ(ReadFile(dir_ / "rec-2.y4m"), "YUV4MPEG2 W8 H4 F30:1 Ip A1:1 C420\nFRAME\n" + i420);

  ASSERT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_RGB24, 8, 4, 0), kOk);
  ASSERT_EQ(dev.Pull(buf.data(), 96), 0u);
  std::string rgb(reinterpret_cast<char*>(buf.data()), 96), topDown;
  // RGB24 frames are served bottom-up but recorded top-down, so the 24-byte rows are collected
  // from the last to the first.
  for (int row = 3; row >= 0; --row) topDown += rgb.substr(row * 24, 24);
  ASSERT_EQ(dev.Return(buf.data(), 96), 0u);
  EXPECT_EQ(ReadFile(dir_ / "rec-3.rgb24"), topDown);

  ASSERT_EQ(Api().pfnSetFormat(dev.path(), PIN_MEDIA_TYPE_MJPG, 8, 4, 0), kOk);
  ASSERT_EQ(dev.Pull(buf.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  // Noted before the hand-back, which passes the whole buffer's size and so cannot tell the camera
  // how long the JPEG is.
  DWORD cbJpeg = dev.Log().back().cbWritten;
  std::string jpeg(reinterpret_cast<char*>(buf.data()), cbJpeg);
  ASSERT_EQ(dev.Return(buf.data(), CAMSVC_FRAME_BUFFER_SIZE), 0u);
  EXPECT_EQ(dev.Log().back().cbWritten, cbJpeg) << "the JPEG's own length is taken back";
  ASSERT_EQ(Api().pfnFlush(dev.path()), kOk);
  EXPECT_EQ(ReadFile(dir_ / "rec-4.mjpg"), jpeg);
  // Two YUY2 frames and one each of I420, RGB24 and MJPG. The hand-back after the failed pull is
  // not counted.
  EXPECT_EQ(dev.Counters().dwFramesReturned, 5u);
}

TEST_F(VcamCamera, SnapshotIsAPngOfTheLastReturnedFrame) {
  // 16x8 in YUY2 is 256 bytes, the room used below.
  Device dev(NextPath(), U16("size=16x8;snapshots=" + dir_.dir()));
  EXPECT_EQ(Api().pfnSnapshot(dev.path(), nullptr), static_cast<DWORD>(ERROR_NOT_READY));
  std::vector<BYTE> buf(256);
  ASSERT_EQ(dev.Pull(buf.data(), 256), 0u);
  ASSERT_EQ(dev.Return(buf.data(), 256), 0u);
  ASSERT_EQ(Api().pfnSnapshot(dev.path(), nullptr), kOk);
  // Without a file name the picture goes to the snapshot folder under a running number. The
  // refused attempt above did not use one up.
  std::string file = dir_ / "snapshot-000001.png";
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  png_image image{};
  // libpng's simplified reader needs the structure zeroed and the version set before the first
  // call. Reading the header is enough here, as just the dimensions are checked.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_stdio(&image, f));
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 8u);
  png_image_free(&image);
  std::fclose(f);
}

// ---------------------------------------------------------------- faults, log

TEST_F(VcamCamera, ScriptedFailuresOnceOrAlwaysAndTheLog) {
  Device dev(NextPath(), u"size=8x4");
  // The two scripts differ in kind. This one gives an error code, so the call itself fails; the
  // next gives error 0 with a status, so the call succeeds and the reply carries 0x77.
  ASSERT_EQ(Api().pfnFailRequest(dev.path(), KSPROPERTY_CAMSVC_DEVICE_STATUS, MVVCAM_FAIL_ONCE,
                                 ERROR_GEN_FAILURE, 0),
            kOk);
  ASSERT_EQ(
      Api().pfnFailRequest(dev.path(), KSPROPERTY_CAMSVC_GET_FRAME, MVVCAM_FAIL_ALWAYS, 0, 0x77),
      kOk);
  // Starts the log afresh, so the entries counted at the end are those of the requests below.
  ASSERT_EQ(Api().pfnClearLog(dev.path()), kOk);
  auto s = Request<CamSvcStatusRequest>(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
  // A marker that would be lost if the failed call still wrote a status.
  s.dwStatus = 0x1234;
  EXPECT_EQ(dev.Send(&s), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(s.dwStatus, 0x1234u) << "a failed call leaves the buffer alone";
  EXPECT_EQ(dev.Status(&s), 0u) << "once only";
  BYTE frame[64];
  std::memset(frame, 0x5A, sizeof frame);
  // Twice, to show that this failure stays in force, unlike the one above.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(dev.Pull(frame, 64), 0x77u);
  EXPECT_EQ(frame[0], 0x5A);
  EXPECT_EQ(dev.Return(frame, 64), 0u) << "a hand-back after a failed pull is accepted";
  EXPECT_EQ(dev.Counters().dwFramesReturned, 0u);
  ASSERT_EQ(Api().pfnFailRequest(dev.path(), KSPROPERTY_CAMSVC_GET_FRAME, MVVCAM_FAIL_OFF, 0, 0),
            kOk);
  EXPECT_EQ(dev.Pull(frame, 64), 0u);
  // Neither an error nor a status is given, so there would be nothing to fail with; switching a
  // failure off with two zeros is accepted above.
  EXPECT_EQ(Api().pfnFailRequest(dev.path(), 772, MVVCAM_FAIL_ONCE, 0, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Api().pfnFailRequest(u"\\\\?\\nobody", 772, MVVCAM_FAIL_OFF, 0, 0),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::vector<MvVcamLogEntry> log = dev.Log();
  // One failed and one good status request, two failed pulls, the hand-back and the good pull. The
  // control calls in between leave no entry.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].dwSequence, 1u);
  EXPECT_EQ(log[0].dwId, 769u);
  EXPECT_EQ(log[0].dwResult, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(log[1].dwStatus, 0u);
  EXPECT_EQ(log[2].dwKind, static_cast<DWORD>(MVVCAM_LOG_CAMSVC));
  EXPECT_EQ(log[2].dwFlags, static_cast<DWORD>(KSPROPERTY_TYPE_GET));
  EXPECT_EQ(log[2].dwStatus, 0x77u);
  EXPECT_EQ(log[2].cbFrame, 64u);
  // The log keeps the caller's own pointer and room size, even for a pull that was made to fail.
  EXPECT_EQ(log[2].pFrame, frame);
  EXPECT_EQ(log[4].dwId, 773u);
  EXPECT_EQ(log[5].cbWritten, 64u);
  // The request ran on the calling thread, not on one of the camera's own.
  EXPECT_EQ(log[5].dwThreadId, GetCurrentThreadId());
}

TEST_F(VcamCamera, DelayIsLoggedAndTheReplyStillComes) {
  Device dev(NextPath(), u"");
  // The delay applies to a single property id, in milliseconds. The test reads it from the log
  // instead of timing the call, so a slow machine cannot upset it.
  ASSERT_EQ(Api().pfnSetDelay(dev.path(), KSPROPERTY_CAMSVC_VIDEO_FORMAT, 20), kOk);
  EXPECT_EQ(dev.Format().dwWidth, 640u);
  EXPECT_EQ(dev.Log().back().dwDelayMs, 20u);
  ASSERT_EQ(Api().pfnSetDelay(dev.path(), KSPROPERTY_CAMSVC_VIDEO_FORMAT, 0), kOk);
  // Sent for its log entry alone; the format it returns is not needed.
  dev.Format();
  EXPECT_EQ(dev.Log().back().dwDelayMs, 0u);
}

}  // namespace
}  // namespace mvfx::vcamtest
