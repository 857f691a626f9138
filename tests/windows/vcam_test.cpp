// The virtual camera as a Windows host meets it: MvVirtualCam.dll loaded by
// name, a camera made through its control table and opened by CreateFileW on
// its path (the runtime's device seam), frames pulled and handed back with
// DeviceIoControl, and the record file written through the system's file
// calls. Its PNG snapshots (over zlib when the build has no libpng) are
// decoded here with zlib and compared pixel for pixel with the frames; a
// camera built without libjpeg refuses MJPG with its reason.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mvfx/driver.h"
#include "mvfx/vcam.h"
#include "mvfxrt/win32.h"
#include "params.h"

namespace {

namespace fs = std::filesystem;
// Win32 calls and the camera's control table both report through DWORD codes, so one typed
// constant lets the gtest comparisons match without signed and unsigned operands mixing.
constexpr DWORD kOk = ERROR_SUCCESS;
const GUID kCameraService = STATIC_KSPROPSETID_CameraService;

// The function-local static runs the load once and keeps its result, a null one included, so a
// failed load is not tried again. The module is not freed here, which keeps the returned table
// usable for the rest of the process.
const MvVcamApi* Api() {
  static const MvVcamApi* api = [] {
    HMODULE h = LoadLibraryW(L"MvVirtualCam.dll");
    auto get = h ? reinterpret_cast<PFN_MvVcamGetApi>(
                       reinterpret_cast<ULONG_PTR>(GetProcAddress(h, MVVCAM_GET_API_NAME)))
                 : nullptr;
    return get ? get() : nullptr;
  }();
  return api;
}

std::string ReadAll(const fs::path& file) {
  // Binary mode stops Windows from folding CR LF or ending at a 0x1A byte, either of which would
  // spoil the byte comparison. A file that cannot be opened reads as an empty string, which
  // DecodePng then rejects for its signature.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Frame n's samples: every byte depends on the frame and its place.
std::string Samples(size_t cb, unsigned n) {
  std::string s(cb, '\0');
  // i * 7 alone repeats after 256 bytes, so i >> 9 adds one more for each 512 bytes and a block
  // from the wrong place shows up. For frame 1, byte 0 is 31 and byte 512 is (3584 + 31 + 1) &
  // 0xFF = 32.
  for (size_t i = 0; i < cb; ++i) s[i] = static_cast<char>((i * 7 + n * 31 + (i >> 9)) & 0xFF);
  return s;
}

class WindowsVcam : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, which is why the tests call
    // through Api() without testing it again.
    ASSERT_NE(Api(), nullptr);
    dir_ = fs::current_path() / "vcam_test";
    // The folder is emptied before a test and not after it, so old snapshots cannot satisfy a
    // test, while the files of the last test stay on disk to be looked at.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::wstring Path(const char* name) const { return (dir_ / name).wstring(); }

  fs::path dir_;
};

// Sends one property request for getting or for handing back a frame. The return value tells
// whether the control call itself worked; the camera's own verdict arrives in r.dwStatus. On a
// failed call *pdwStatus keeps the caller's value.
DWORD Pull(HANDLE h, DWORD dwId, void* p, DWORD cb, DWORD* pdwStatus) {
  CamSvcFrameRequest r{};
  r.Property.Set = kCameraService;
  r.Property.Id = dwId;
  r.Property.Flags =
      dwId == KSPROPERTY_CAMSVC_GET_FRAME ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
  r.pFrame = p;
  r.cbFrame = cb;
  DWORD cbDone = 0;
  // The same structure is input and output, since the status comes back inside it. With no
  // OVERLAPPED given, DeviceIoControl needs the address of a byte count even though cbDone is not
  // read.
  if (!DeviceIoControl(h, IOCTL_KS_PROPERTY, &r, sizeof r, &r, sizeof r, &cbDone, nullptr))
    return GetLastError();
  *pdwStatus = r.dwStatus;
  return kOk;
}

TEST_F(WindowsVcam, Y4mFramesServedThroughTheSeamAndRecordedByteForByte) {
  struct Case {
    const char* colour;
    DWORD dwMediaType;
  } cases[] = {{"C420", PIN_MEDIA_TYPE_I420}, {"C422", PIN_MEDIA_TYPE_YUY2}};
  // Five pulls from a file of three frames make the source wrap: pulls 3 and 4 must deliver frames
  // 0 and 1 again.
  const unsigned w = 64, h = 32, nFrames = 3, nPulls = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    bool b422 = c.dwMediaType == PIN_MEDIA_TYPE_YUY2;
    // Two bytes per pixel for 4:2:2 and one and a half for 4:2:0, here 4096 and 3072 bytes.
    size_t cb = b422 ? size_t{w} * h * 2 : size_t{w} * h * 3 / 2;
    std::string header = "YUV4MPEG2 W64 H32 F25:1 Ip A1:1 " + std::string(c.colour) + "\n";
    std::string file = header;
    for (unsigned n = 0; n < nFrames; ++n) file += "FRAME\n" + Samples(cb, n);
    std::wstring source = Path((std::string(c.colour) + ".y4m").c_str());
    std::wstring record = Path((std::string(c.colour) + "-rec.y4m").c_str());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the camera is created and reads the file.
    std::ofstream(fs::path(source), std::ios::binary) << file;

    // The pointer pair widens four characters one by one, so a colour name added to the cases must
    // be four ASCII characters long.
    std::wstring devicePath = L"\\\\?\\mvfx#vcam#windows-" + std::wstring(c.colour, c.colour + 4);
    std::wstring params = L"fps=0;source=" + source + L";record=" + record;
    ASSERT_EQ(Api()->pfnCreate(devicePath.c_str(), L"Windows test camera", params.c_str()), kOk);
    HANDLE hCam = CreateFileW(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hCam, INVALID_HANDLE_VALUE);
    std::vector<char> buf(CAMSVC_FRAME_BUFFER_SIZE);
    // The record is expected to say F1:1 although the source says F25:1, because the camera is
    // created with fps=0.
    std::string expectRecord = "YUV4MPEG2 W64 H32 F1:1 Ip A1:1 " + std::string(c.colour) + "\n";
    for (unsigned n = 0; n < nPulls; ++n) {
      // A value that is not a success status, so a call that reports success but leaves the status
      // unset is caught by the check for 0.
      DWORD dwStatus = 0xdeadbeef;
      ASSERT_EQ(
          Pull(hCam, KSPROPERTY_CAMSVC_GET_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE, &dwStatus),
          kOk);
      ASSERT_EQ(dwStatus, 0u);
      // Two forms of one frame are kept apart: served is what the host must see in its buffer,
      // planar is what the record must hold.
      std::string planar = Samples(cb, n % nFrames), served = planar;
      if (b422) {
        // The camera serves planar 4:2:2 packed as Y0 U Y1 V.
        const char* y = planar.data();
        const char* u = y + size_t{w} * h;
        const char* v = u + size_t{w} * h / 2;
        // One step writes four bytes for two pixels. The planes start at 0, 2048 and 3072, so i =
        // 0 fills bytes 0 to 3 from offsets 0, 2048, 1 and 3072, and 1024 steps fill the 4096
        // bytes.
        for (size_t i = 0; i < size_t{w} * h / 2; ++i)
          served.replace(4 * i, 4, {y[2 * i], u[i], y[2 * i + 1], v[i]});
      }
      ASSERT_EQ(std::string(buf.data(), cb), served) << "frame " << n;
      ASSERT_EQ(Pull(hCam, KSPROPERTY_CAMSVC_RELEASE_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE,
                     &dwStatus),
                kOk);
      ASSERT_EQ(dwStatus, 0u);
      expectRecord += "FRAME\n" + planar;
    }
    EXPECT_TRUE(CloseHandle(hCam));
    // The flush comes before the record is read, and before pfnRemove, because it addresses the
    // camera by its path. For C422 the comparison also proves that the packed frame was turned
    // back into planes.
    ASSERT_EQ(Api()->pfnFlush(devicePath.c_str()), kOk);
    EXPECT_EQ(ReadAll(record), expectRecord) << "the frames come back unchanged into the record";
    EXPECT_EQ(Api()->pfnRemove(devicePath.c_str()), kOk);
  }
}

// A PNG read back: 8-bit RGB only, the chunks' CRCs checked, the rows
// unfiltered (all five filter types). Empty on any fault, with the reason.
struct Png {
  unsigned width = 0, height = 0;
  std::string rgb;  // top-down, red first
};

// PNG stores its numbers with the high byte first. Going through unsigned char keeps bytes of 0x80
// and above from being sign-extended over the other bytes. The caller must make sure that four
// bytes exist at the offset.
uint32_t Big32(const std::string& s, size_t at) {
  return uint32_t{static_cast<unsigned char>(s[at])} << 24 |
         uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
         uint32_t{static_cast<unsigned char>(s[at + 3])};
}

::testing::AssertionResult DecodePng(const std::string& file, Png* pPng) {
  if (file.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0)
    return ::testing::AssertionFailure() << "no PNG signature";
  std::string idat;
  bool bHeader = false, bEnd = false;
  // Starts behind the 8-byte signature and walks from chunk to chunk until IEND. A file without
  // IEND ends in the "cut off" failure, as 12 is the size of an empty chunk: length, type and CRC.
  for (size_t at = 8; !bEnd;) {
    if (at + 12 > file.size()) return ::testing::AssertionFailure() << "cut off at " << at;
    uint32_t cb = Big32(file, at);
    // The check above guarantees at least 12 bytes from here, so the subtraction cannot wrap below
    // zero.
    if (cb > file.size() - at - 12) return ::testing::AssertionFailure() << "chunk too long";
    std::string type = file.substr(at + 4, 4), data = file.substr(at + 8, cb);
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the size cb + 4.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(file.data() + at + 4), cb + 4);
    if (crc != Big32(file, at + 8 + cb)) return ::testing::AssertionFailure() << type << " CRC";
    if (type == "IHDR") {
      // The length is tested first, so substr(8) is not reached with too little data. The five
      // bytes are depth 8, colour type 2, then compression, filter and interlace 0; the explicit 5
      // keeps the zeros in the string.
      if (cb != 13 || data.substr(8) != std::string("\x08\x02\0\0\0", 5))
        return ::testing::AssertionFailure() << "not 8-bit RGB without interlace";
      pPng->width = Big32(data, 0);
      pPng->height = Big32(data, 4);
      bHeader = true;
    } else if (type == "IDAT") {
      // The IDAT chunks together carry one zlib stream that may be split anywhere, so they are
      // joined before inflating.
      idat += data;
    } else if (type == "IEND") {
      bEnd = true;
    }
    at += 12 + cb;
  }
  if (!bHeader) return ::testing::AssertionFailure() << "no IHDR";
  size_t stride = size_t{pPng->width} * 3;
  // Each row has one filter byte ahead of its pixels: 18x6 gives a stride of 54 and 6 * 55 = 330
  // bytes.
  std::string raw((stride + 1) * pPng->height, '\0');
  uLongf cbRaw = raw.size();
  // cbRaw goes in as the room available and comes out as the bytes produced. Too much data makes
  // uncompress fail; too little is caught by the size comparison.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &cbRaw,
                 reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      cbRaw != raw.size())
    return ::testing::AssertionFailure() << "the image data does not inflate to its size";
  pPng->rgb.assign(stride * pPng->height, '\0');
  auto px = [&](size_t y, size_t i) -> int {  // a byte already unfiltered, 0 outside
    return static_cast<unsigned char>(pPng->rgb[y * stride + i]);
  };
  // Rows and bytes must be taken in this order, because the predictors read results already stored
  // to the left and in the row above.
  for (size_t y = 0; y < pPng->height; ++y) {
    int filter = static_cast<unsigned char>(raw[y * (stride + 1)]);
    for (size_t i = 0; i < stride; ++i) {
      int x = static_cast<unsigned char>(raw[y * (stride + 1) + 1 + i]);
      // With three bytes per pixel, a is the same colour of the pixel to the left, b the one above
      // and c the one above left.
      int a = i >= 3 ? px(y, i - 3) : 0, b = y > 0 ? px(y - 1, i) : 0;
      int c = i >= 3 && y > 0 ? px(y - 1, i - 3) : 0;
      // Paeth's choice: the neighbour nearest to a + b - c, with ties going to a, then b. For a =
      // 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is taken.
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      // Must stay ahead of the next line, which uses the filter type as an index into five
      // predictors.
      if (filter > 4) return ::testing::AssertionFailure() << "filter type " << filter;
      pPng->rgb[y * stride + i] = static_cast<char>((x + predictor[filter]) & 0xFF);
    }
  }
  return ::testing::AssertionSuccess();
}

// Top-down RGB of a bottom-up BGR frame, as a snapshot shows it.
std::string TopDownRgb(const std::string& bgr, unsigned w, unsigned h) {
  std::string rgb;
  // The unsigned counter is tested before it is lowered, so y runs from h - 1 down to 0 and the
  // loop ends without wrapping trouble. For 18x6 the first pixel comes from offset 5 * 18 * 3 =
  // 270.
  for (unsigned y = h; y-- > 0;)
    for (unsigned x = 0; x < w; ++x) {
      const char* p = bgr.data() + (size_t{y} * w + x) * 3;
      rgb += {p[2], p[1], p[0]};
    }
  return rgb;
}

TEST_F(WindowsVcam, SnapshotsArePngsOfTheReturnedFrames) {
  if (!mvfx::vcam::kHasSnapshots) GTEST_SKIP() << mvfx::vcam::kNoSnapshotsReason;
  // Every second returned frame goes to the folder; a request writes the
  // last returned frame to a file of its own.
  const unsigned w = 18, h = 6;  // rows of 54 bytes: no multiple of 4
  const WCHAR kPath[] = L"\\\\?\\mvfx#vcam#windows-snapshots";
  std::wstring params =
      L"fps=0;format=RGB24;size=18x6;snapshot-every=2;snapshots=" + dir_.wstring();
  ASSERT_EQ(Api()->pfnCreate(kPath, L"Windows test camera", params.c_str()), kOk);
  HANDLE hCam =
      CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hCam, INVALID_HANDLE_VALUE);
  const size_t cb = size_t{w} * h * 3;
  std::vector<char> buf(CAMSVC_FRAME_BUFFER_SIZE);
  std::vector<std::string> frames;
  for (unsigned n = 0; n < 5; ++n) {
    DWORD dwStatus = 0xdeadbeef;
    ASSERT_EQ(
        Pull(hCam, KSPROPERTY_CAMSVC_GET_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE, &dwStatus),
        kOk);
    ASSERT_EQ(dwStatus, 0u);
    // The frame is copied before it is handed back, since the next pull reuses buf.
    frames.emplace_back(buf.data(), cb);
    ASSERT_EQ(Pull(hCam, KSPROPERTY_CAMSVC_RELEASE_FRAME, buf.data(), CAMSVC_FRAME_BUFFER_SIZE,
                   &dwStatus),
              kOk);
  }
  std::wstring requested = Path("requested.png");
  // Asked for after the fifth release and before the camera is removed, so the last returned frame
  // is frame 4.
  ASSERT_EQ(Api()->pfnSnapshot(kPath, requested.c_str()), kOk);
  EXPECT_TRUE(CloseHandle(hCam));
  EXPECT_EQ(Api()->pfnRemove(kPath), kOk);
  EXPECT_NE(frames[1], frames[3]) << "the pattern moves, so each snapshot shows its own frame";

  // Frames count from 0 and snapshot files from 1: with snapshot-every=2 the second and fourth
  // returned frames, 1 and 3, are written. The fifth completes no pair, so there must be no third
  // file.
  struct Case {
    const char* file;
    unsigned frame;
  } cases[] = {{"snapshot-000001.png", 1}, {"snapshot-000002.png", 3}, {"requested.png", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Png png;
    ASSERT_TRUE(DecodePng(ReadAll(dir_ / c.file), &png));
    EXPECT_EQ(png.width, w);
    EXPECT_EQ(png.height, h);
    EXPECT_EQ(png.rgb, TopDownRgb(frames[c.frame], w, h));
  }
  EXPECT_FALSE(fs::exists(dir_ / "snapshot-000003.png"));
}

TEST_F(WindowsVcam, WhatTheBuildLacksIsRefusedWithItsReason) {
  std::wstring folder = dir_.wstring();
  struct Case {
    std::wstring params;
    bool bAvailable;
    const char* reason;
  } cases[] = {
      {L"format=MJPG", mvfx::vcam::kHasMjpg, mvfx::vcam::kNoMjpgReason},
      {L"snapshots=" + folder, mvfx::vcam::kHasSnapshots, mvfx::vcam::kNoSnapshotsReason},
      {L"snapshot-every=5", mvfx::vcam::kHasSnapshots, mvfx::vcam::kNoSnapshotsReason},
  };
  // The same cases serve builds with and without the libraries: where the feature exists the text
  // must be accepted, otherwise the code and the reason must both match.
  for (const Case& c : cases) {
    WCHAR message[256] = {};
    DWORD dw = Api()->pfnDescribeParameters(c.params.c_str(), message, 256);
    if (c.bAvailable) {
      EXPECT_EQ(dw, kOk);
      continue;
    }
    EXPECT_EQ(dw, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::string reason(c.reason);
    // The reason is widened character by character, which gives the same text as long as it is
    // plain ASCII.
    EXPECT_EQ(std::wstring(message), std::wstring(reason.begin(), reason.end()));
  }

  // A camera of this build: no switch to MJPG without libjpeg, no snapshot
  // without PNG.
  const WCHAR kPath[] = L"\\\\?\\mvfx#vcam#windows-lacks";
  ASSERT_EQ(Api()->pfnCreate(kPath, L"Windows test camera", L"fps=0;size=8x4"), kOk);
  EXPECT_EQ(Api()->pfnSetFormat(kPath, PIN_MEDIA_TYPE_MJPG, 8, 4, 0),
            mvfx::vcam::kHasMjpg ? kOk : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only the refusal is tested here, including that it leaves no file behind; the snapshot test
  // covers builds that have PNG.
  if (!mvfx::vcam::kHasSnapshots) {
    std::wstring png = Path("frame.png");
    EXPECT_EQ(Api()->pfnSnapshot(kPath, png.c_str()), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(fs::exists(dir_ / "frame.png"));
  }
  EXPECT_EQ(Api()->pfnRemove(kPath), kOk);
}

}  // namespace
