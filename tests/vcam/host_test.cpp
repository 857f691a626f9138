// A host process that knows only the driver records and the runtime's
// CreateFileW/DeviceIoControl, on a camera that `mvfx cameras add` set up in
// the machine hive of the test's own registry folder.
#define MVFX_DEFINE_GUIDS
#include <sys/wait.h>

#include "platform/registry_test_support.h"
#include "vcam_fixture.h"

namespace mvfx::vcamtest {
namespace {

constexpr unsigned kW = 640, kH = 480;
constexpr DWORD kYuy2Frame = kW * kH * 2;  // 614,400

// gtest builds a new fixture for each test, so each test starts with its own registry folder and
// file folder, and no camera entry carries over from one test to the next.
class VcamHost : public ::testing::Test {
 protected:
  // Runs `mvfx cameras ...`; the exit status.
  int Mvfx(const std::vector<std::string>& args) {
    // Single quotes keep the shell from touching the backslashes, '?' and spaces of device paths.
    // An argument must therefore not contain a single quote itself.
    std::string cmd = std::string("'") + MVFX_TOOL + "' cameras";
    for (const auto& a : args) cmd += " '" + a + "'";
    // Each run truncates both files, so out.txt and err.txt hold the text of the latest run only
    // and must be read before the next call.
    cmd += " >'" + (dir_ / "out.txt") + "' 2>'" + (dir_ / "err.txt") + "'";
    int status = std::system(cmd.c_str());
    // std::system gives a wait status, not an exit code. The -1 for a run that did not exit
    // normally matches none of the codes the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  HANDLE Open(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // One request on a handle: the call's outcome and the status word.
  template <class T>
  static bool Send(HANDLE h, T* r) {
    // The same record is both input and output buffer, so the reply overwrites the request. The
    // return value tells only whether the call was carried; the camera's answer is in dwStatus.
    DWORD cb = 0;
    return DeviceIoControl(h, IOCTL_KS_PROPERTY, r, sizeof *r, r, sizeof *r, &cb, nullptr) != 0;
  }
  template <class T>
  static DWORD Status(HANDLE h, T* r) {
    // Request zeroes the record, so a failed call that wrote nothing would leave dwStatus at 0 and
    // read as success without this check. It is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(Send(h, r)) << "error " << GetLastError();
    return r->dwStatus;
  }
  static DWORD Event(HANDLE h, DWORD dwId, HANDLE hEvent, DWORD dwEventId) {
    auto r = Request<CamSvcEventRequest>(dwId, KSPROPERTY_TYPE_SET);
    r.hEvent = hEvent;
    r.dwEventId = dwEventId;
    return Status(h, &r);
  }
  static DWORD Frame(HANDLE h, DWORD dwId, void* p, DWORD cb) {
    // The record carries only the address and size of the buffer, not the picture. Pulling is a
    // GET and handing back is a SET, so the flag follows from the id.
    auto r = Request<CamSvcFrameRequest>(
        dwId, dwId == KSPROPERTY_CAMSVC_GET_FRAME ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET);
    r.cbFrame = cb;
    r.pFrame = p;
    return Status(h, &r);
  }
  regtest::RegistryFolder registry_;
  TempFolder dir_;
};

TEST_F(VcamHost, Y4mCameraFromTheHiveServesTheProtocol) {
  std::string source = dir_ / "in.y4m", record = dir_ / "rec.y4m";
  std::vector<std::string> frames = WriteY4m(source, kW, kH, "C422", 3);
  // The source header says F25:1, so --fps 50 also shows that the option overrides the file, both
  // in the frame interval and in the record's header.
  ASSERT_EQ(Mvfx({"add", "--name", "Test camera", "--path", "\\\\?\\usb#vcam-host", "--source",
                  source, "--fps", "50", "--record", record}),
            0)
      << ReadFile(dir_ / "err.txt");
  const std::u16string path = u"\\\\?\\USB#VCAM-HOST";  // letter case ignored

  HANDLE hControl = Open(path);
  ASSERT_NE(hControl, INVALID_HANDLE_VALUE) << GetLastError();
  auto status = Request<CamSvcStatusRequest>(KSPROPERTY_CAMSVC_DEVICE_STATUS, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(Status(hControl, &status), 0u);
  auto format = Request<CamSvcVideoFormat>(KSPROPERTY_CAMSVC_VIDEO_FORMAT, KSPROPERTY_TYPE_GET);
  ASSERT_EQ(Status(hControl, &format), 0u);
  EXPECT_EQ(format.dwWidth, kW);
  EXPECT_EQ(format.dwHeight, kH);
  EXPECT_EQ(format.dwImageSize, kYuy2Frame);
  EXPECT_EQ(format.dwMediaType, static_cast<DWORD>(PIN_MEDIA_TYPE_YUY2));
  // The interval counts units of 100 ns: 10,000,000 / 50 = 200,000.
  EXPECT_EQ(format.qwFrameInterval, 200000u);

  // The stream event, registered through a handle that is closed at once:
  // the registration outlives it.
  HANDLE hStream = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(Event(hControl, KSPROPERTY_CAMSVC_REGISTER_EVENT, hStream, CAMSVC_EVENT_STREAM), 0u);
  ASSERT_TRUE(CloseHandle(hControl));

  HANDLE hFrames = Open(path);
  ASSERT_NE(hFrames, INVALID_HANDLE_VALUE);
  // Eight bytes more than a frame, filled with a known value, so that a write past the frame can
  // be seen.
  std::vector<char> buf(kYuy2Frame + 8, 0x5A);
  std::vector<std::string> returned;
  // Five ticks with one refused pull give four frames. The source holds three, so the fourth must
  // be its first frame again.
  for (int n = 0; n < 5; ++n) {
    // The event resets itself, so each wait uses up one signal. The ten seconds only bound a
    // failure; at 50 fps a tick is due after 20 ms.
    ASSERT_EQ(WaitForSingleObject(hStream, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << n;
    if (n == 2) {
      // A room one byte short: refused, nothing written; the library then
      // hands the buffer back all the same.
      std::fill(buf.begin(), buf.end(), 0x5A);
      EXPECT_NE(Frame(hFrames, KSPROPERTY_CAMSVC_GET_FRAME, buf.data(), kYuy2Frame - 1), 0u);
      // The fill just before is needed because the buffer still held the previous frame. The count
      // covers all 614,408 bytes, the spare eight included.
      EXPECT_EQ(std::count(buf.begin(), buf.end(), 0x5A), static_cast<long>(buf.size()));
      EXPECT_EQ(Frame(hFrames, KSPROPERTY_CAMSVC_RELEASE_FRAME, buf.data(), kYuy2Frame - 1), 0u);
      continue;
    }
    ASSERT_EQ(Frame(hFrames, KSPROPERTY_CAMSVC_GET_FRAME, buf.data(), kYuy2Frame), 0u);
    // The index comes from the frames received, not from the tick. After the refusal at n = 2, the
    // pull at n = 3 still expects frame 2, so a refused pull must not use up a frame.
    unsigned nFrame = static_cast<unsigned>(returned.size());
    ASSERT_EQ(std::string(buf.data(), kYuy2Frame), PackedYuy2(frames[nFrame % 3], kW, kH))
        << "frame " << nFrame << " byte for byte";
    EXPECT_EQ(buf[kYuy2Frame], 0x5A) << "not a byte past cbFrame";
    // The host changes the picture before it gives it back.
    buf[0] = static_cast<char>(n);
    // The copy is taken after the change, so the first luma bytes are 0, 1, 3 and 4. That tells a
    // recorded host picture from the source's, and the first frame from its repeat.
    returned.push_back(std::string(buf.data(), kYuy2Frame));
    ASSERT_EQ(Frame(hFrames, KSPROPERTY_CAMSVC_RELEASE_FRAME, buf.data(), kYuy2Frame), 0u);
  }

  // The registration ends through another handle; the clock stops setting it.
  HANDLE hClose = Open(path);
  // The event and the event id name the registration, not the handle it was made through. hFrames
  // is still open here, so the silence checked below comes from this request and not from the last
  // close.
  ASSERT_EQ(Event(hClose, KSPROPERTY_CAMSVC_UNREGISTER_EVENT, hStream, CAMSVC_EVENT_STREAM), 0u);
  CloseHandle(hClose);
  // The clock may have set the event between the last wait and the unregistration. Without the
  // reset, that old signal would end the next wait at once.
  ResetEvent(hStream);
  // At 20 ms a tick, 100 ms leaves room for about five signals if the registration were still
  // alive.
  EXPECT_EQ(WaitForSingleObject(hStream, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(hStream);

  // The last handle closed: the record holds every returned frame, in order,
  // as planar 4:2:2.
  ASSERT_TRUE(CloseHandle(hFrames));
  std::string expect = "YUV4MPEG2 W640 H480 F50:1 Ip A1:1 C422\n";
  for (const std::string& f : returned) {
    std::string planar(kYuy2Frame, '\0');
    // Each group of four YUY2 bytes is Y U Y V for two pixels. The Y plane starts at 0, U at
    // 307,200 and V at 460,800. For i = 1, bytes 4 and 6 go to 2 and 3, byte 5 to 307,201 and byte
    // 7 to 460,801.
    for (size_t i = 0; i < kW * kH / 2; ++i) {
      planar[2 * i] = f[4 * i];
      planar[2 * i + 1] = f[4 * i + 2];
      planar[kW * kH + i] = f[4 * i + 1];
      planar[kW * kH * 3 / 2 + i] = f[4 * i + 3];
    }
    expect += "FRAME\n" + planar;
  }
  std::string got = ReadFile(record);
  // The 39-byte header and four frames of 6 + 614,400 bytes make 2,457,663. The refused buffer was
  // handed back too but must not add a frame.
  EXPECT_EQ(got.size(), expect.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of samples.
  EXPECT_TRUE(got == expect) << "the record holds the returned frames in order";

  // Removed from the hive: the running host no longer finds it.
  ASSERT_EQ(Mvfx({"remove", "--path", "\\\\?\\usb#vcam-host"}), 0);
  EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(VcamHost, RegistryRequestsStayInThePlugInsSettings) {
  ASSERT_EQ(Mvfx({"add", "--name", "Cam", "--path", "\\\\?\\vcam-reg"}), 0);
  ASSERT_EQ(
      Mvfx({"add", "--name", "Cam 2", "--path", "\\\\?\\vcam-reg2", "--deviceinfo", "unsupported"}),
      0);
  HANDLE h = Open(u"\\\\?\\vcam-reg"), h2 = Open(u"\\\\?\\vcam-reg2");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  auto info = Request<CamSvcDeviceInfo>(KSPROPERTY_CAMSVC_DEVICE_INFO, KSPROPERTY_TYPE_GET);
  EXPECT_EQ(Status(h, &info), 0u);
  // The same record is sent again to the second camera. The refusal arrives in the status word
  // while the call itself still succeeds.
  EXPECT_EQ(Status(h2, &info), 4864u);

  // As used below, 776 creates a key, 778 opens one, 779 closes one, 780 reads a value and 781
  // writes one. The three that bring back a key or data are GET requests. A qwKey of 0 means that
  // the name is a full path.
  auto reg = [&](HANDLE hDev, DWORD dwId, ULONGLONG qwKey, const std::u16string& name,
                 const std::u16string& data = u"") {
    auto r = Request<CamSvcRegRequest>(dwId, dwId == 776 || dwId == 778 || dwId == 780
                                                 ? KSPROPERTY_TYPE_GET
                                                 : KSPROPERTY_TYPE_SET);
    r.qwKey = qwKey;
    // Sizes are in bytes, two for each character, and include the terminating zero. The names and
    // data passed in must fit the record's fixed arrays, as nothing here checks their length.
    std::memcpy(r.szName, name.c_str(), (name.size() + 1) * 2);
    r.cbName = dwId >= 780 ? 512 : 510;
    std::memcpy(r.szData, data.c_str(), (data.size() + 1) * 2);
    // For a write this is the length of the data, 4 bytes for "7" with its zero; for the other
    // requests it is 512.
    r.cbData = dwId == 781 ? static_cast<DWORD>((data.size() + 1) * 2) : 512;
    r.dwType = REG_SZ;
    // A refused request is still a call that succeeds, so callers judge the returned dwStatus.
    EXPECT_TRUE(Send(hDev, &r));
    return r;
  };
  const std::u16string settings =
      u"\\Registry\\Machine\\Software\\Morvanta Tech\\Prod\\PlugIns\\Blur\\Settings";
  // Each name misses the settings key in its own way: it stops above it, takes another branch,
  // vendor or hive, runs on past "Settings" without a separator, doubles a separator, or lacks the
  // \Registry root.
  struct Refused {
    std::u16string name;
  } refused[] = {
      {u"\\Registry\\Machine\\Software\\Morvanta Tech\\Prod\\PlugIns\\Blur"},  // catalogue
      {u"\\Registry\\Machine\\Software\\Morvanta Tech\\Prod\\PlugIns"},
      {u"\\Registry\\Machine\\Software\\Morvanta Tech\\Devices\\x"},
      {u"\\Registry\\Machine\\Software\\Morvanta Tech\\Prod\\PlugIns\\Blur\\SettingsX"},
      {u"\\Registry\\Machine\\Software\\Other\\Prod\\PlugIns\\Blur\\Settings"},
      {u"\\Registry\\User\\S-1\\Software\\Morvanta Tech\\Prod\\PlugIns\\Blur\\Settings"},
      {u"\\Registry\\Machine\\Software\\Morvanta Tech\\Prod\\PlugIns\\\\Blur\\Settings"},
      {u"Software\\Morvanta Tech\\Prod\\PlugIns\\Blur\\Settings"},
  };
  for (const Refused& c : refused) {
    auto r = reg(h, 776, 0, c.name);
    EXPECT_NE(r.dwStatus, 0u) << std::string(c.name.begin(), c.name.end());
    // A refusal must not hand out a key value next to its error status.
    EXPECT_EQ(r.qwKey, 0u);
  }
  // Looked up in the registry directly, and before the first accepted create below, which would
  // itself make this key.
  HKEY hCheck = nullptr;
  EXPECT_NE(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Morvanta Tech\\Prod", 0, KEY_READ, &hCheck),
      ERROR_SUCCESS)
      << "a refused create touches nothing";

  // Inside, in any letter case; a key value is good for every camera.
  auto created = reg(
      h, 776, 0, u"\\REGISTRY\\machine\\SOFTWARE\\morvanta tech\\Prod\\plugins\\Blur\\SETTINGS");
  ASSERT_EQ(created.dwStatus, 0u);
  ASSERT_NE(created.qwKey, 0u);
  EXPECT_EQ(reg(h2, 781, created.qwKey, u"Level", u"7").dwStatus, 0u);
  auto queried = reg(h, 780, created.qwKey, u"Level");
  EXPECT_EQ(queried.dwStatus, 0u);
  EXPECT_EQ(std::u16string(queried.szData), u"7");
  // Below the settings key, through the parent's value; out of it, refused.
  auto sub = reg(h, 776, created.qwKey, u"Presets\\One");
  // One create makes both levels, "Presets" and "One", below the parent.
  EXPECT_EQ(sub.dwStatus, 0u);
  EXPECT_NE(reg(h, 776, created.qwKey, u"\\Registry\\Machine\\Software").dwStatus, 0u);
  EXPECT_EQ(reg(h, 779, sub.qwKey, u"").dwStatus, 0u);
  EXPECT_NE(reg(h, 779, sub.qwKey, u"").dwStatus, 0u) << "closed: no longer handed out";
  EXPECT_NE(reg(h, 780, 0x1234, u"Level").dwStatus, 0u) << "a value never handed out";
  auto opened = reg(h, 778, 0, settings);
  EXPECT_EQ(opened.dwStatus, 0u);
  // Opening a key that is already open gives a second value. Both closes below must succeed, so
  // closing one does not end the other.
  EXPECT_NE(opened.qwKey, created.qwKey);
  EXPECT_EQ(reg(h, 779, opened.qwKey, u"").dwStatus, 0u);
  EXPECT_EQ(reg(h, 779, created.qwKey, u"").dwStatus, 0u);
  CloseHandle(h);
  CloseHandle(h2);
}

TEST_F(VcamHost, CommandRefusesWhatTheCameraCannotHonourAndWritesNothing) {
  std::string source = dir_ / "in.y4m";
  WriteY4m(source, 64, 32, "C420jpeg", 1);
  // Y4M files that the camera cannot serve whole: the refusal is at add.
  const std::string header = "YUV4MPEG2 W64 H32 F25:1 C420jpeg\n";
  // 64 x 32 in 4:2:0 is 3,072 bytes, or 3,078 with the FRAME line. After the 33-byte header, the
  // junk in tail.y4m therefore starts at byte 3,111, and the last frame of short.y4m has 3,071
  // bytes.
  const std::string frame = "FRAME\n" + std::string(64 * 32 * 3 / 2, 'x');
  WriteFile(dir_ / "header.y4m", header);
  WriteFile(dir_ / "short.y4m", header + frame + frame.substr(0, frame.size() - 1));
  WriteFile(dir_ / "tail.y4m", header + frame + "JUNK\n");
  struct Case {
    std::vector<std::string> args;
    int nExit;  // 2: a value of the wrong form; 1: one the camera cannot honour
    const char* message;
  } cases[] = {
      {{"--source", source, "--format", "YUY2"}, 1, "served as I420"},
      {{"--source", source, "--size", "640x480"}, 1, "64x32"},
      {{"--source", dir_ / "none.y4m"}, 1, "cannot open"},
      {{"--source", dir_ / "header.y4m"}, 1, "holds a header and no whole frame"},
      {{"--source", dir_ / "short.y4m"},
       1,
       "is truncated: its last frame has 3071 of the 3072 bytes"},
      {{"--source", dir_ / "tail.y4m"}, 1, "no FRAME line at byte 3111"},
      {{"--format", "RGB24", "--size", "4096x4096"}, 1, "does not fit"},
      {{"--record", dir_ / "rec.avi"}, 1, ".y4m"},
      {{"--fps", "1000"}, 2, "--fps"},
      {{"--active", "maybe"}, 2, "--active"},
      {{"--format", "NV12"}, 2, "--format"},
  };
  for (const Case& c : cases) {
    // The base command is complete by itself, so the arguments added from the case are the reason
    // for the refusal.
    std::vector<std::string> args = {"add", "--name", "Cam", "--path", "\\\\?\\refused"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Mvfx(args), c.nExit) << c.args[0];
    EXPECT_NE(ReadFile(dir_ / "err.txt").find(c.message), std::string::npos)
        << ReadFile(dir_ / "err.txt");
  }
  // Only a device interface path is a path.
  const std::pair<const char*, const char*> paths[] = {
      {"camera.y4m", "must start with"},
      {"\\\\?\\", "a name must follow"},
      {"\\\\?\\\\x", "a name must follow"},
      {"\\\\?\\my cam", "spaces"},
      {"\\\\?\\a/b", "'/'"},
  };
  // All of these are errors of form, hence exit status 2. The message must hold both the general
  // sentence and the particular reason.
  for (const auto& [path, message] : paths) {
    EXPECT_EQ(Mvfx({"add", "--name", "Cam", "--path", path}), 2) << path;
    std::string err = ReadFile(dir_ / "err.txt");
    EXPECT_NE(err.find("is not a device interface path"), std::string::npos) << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
  }
  ASSERT_EQ(Mvfx({"list"}), 0);
  EXPECT_EQ(ReadFile(dir_ / "out.txt"), "") << "no entry was written";
  // Must come before the first add that succeeds, as that one writes the hive.
  EXPECT_TRUE(std::filesystem::is_empty(registry_.dir()))
      << "neither the refusals nor the listing made a hive";
  // The Y4M header gives format and size; list shows the entry.
  ASSERT_EQ(Mvfx({"add", "--name", "Cam", "--path", "\\\\?\\ok", "--source", source}), 0);
  ASSERT_EQ(Mvfx({"list"}), 0);
  std::string out = ReadFile(dir_ / "out.txt");
  EXPECT_NE(out.find("Cam\n  path: \\\\?\\ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("format=I420;size=64x32;fps=25;active=on"), std::string::npos)
      << "the file's own frame rate, F25:1: " << out;
  ASSERT_EQ(
      Mvfx({"add", "--name", "Cam", "--path", "\\\\?\\fps", "--source", source, "--fps", "10"}), 0);
  ASSERT_EQ(Mvfx({"list"}), 0);
  EXPECT_NE(ReadFile(dir_ / "out.txt").find("size=64x32;fps=10;"), std::string::npos)
      << "--fps wins over the file's rate";
  // Differs from the existing \\?\ok only in letter case. The form is right, so the status is 1
  // and not 2.
  EXPECT_EQ(Mvfx({"add", "--name", "Cam", "--path", "\\\\?\\OK"}), 1) << "the path is taken";
  // The extension unit's options.
  ASSERT_EQ(Mvfx({"add", "--name", "Focus", "--path", "\\\\?\\af", "--autofocus", "on", "--xu-node",
                  "0", "--xu-signature", "1234"}),
            0);
  ASSERT_EQ(Mvfx({"list"}), 0);
  // xu-nodes and xu-length were not given, so the listing shows their defaults.
  EXPECT_NE(ReadFile(dir_ / "out.txt")
                .find("autofocus=on;xu-nodes=2;xu-node=0;xu-length=4;xu-signature=1234"),
            std::string::npos);
  // With the default of two nodes, the valid numbers are 0 and 1.
  EXPECT_EQ(Mvfx({"add", "--name", "Focus", "--path", "\\\\?\\af2", "--autofocus", "on",
                  "--xu-node", "2"}),
            1);
  EXPECT_EQ(Mvfx({"remove", "--path", "\\\\?\\missing"}), 1);
}

}  // namespace
}  // namespace mvfx::vcamtest
