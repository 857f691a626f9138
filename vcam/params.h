// The virtual camera's parameter text: the one parser and validator that the
// camera (at its creation) and `mvfx cameras add` (before it writes an entry)
// share, the Y4M header reader they both need to resolve a file source, and
// the frame sizes of the camera's formats.
//
// Text: "key=value" pairs separated by ';', keys in lower case, each at most
// once, values without ';'. docs/vcam.md lists the keys and their defaults.
#ifndef MVFX_VCAM_PARAMS_H
#define MVFX_VCAM_PARAMS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mvfx/driver.h"

namespace mvfx::vcam {

enum class SourceKind { Pattern, Y4m, Raw };
enum class Chroma { C420, C422 };
enum class AutoFocus { Absent, On, Off };

// What the header of a Y4M file says, as far as the camera uses it.
struct Y4mHeader {
  DWORD dwWidth = 0;
  DWORD dwHeight = 0;
  Chroma chroma = Chroma::C420;
  uint64_t cbHeader = 0;  // bytes up to and including the header's line feed
  DWORD dwRateNum = 0;    // the F tag's frame rate, num/den; 0: not given (or F0:0)
  DWORD dwRateDen = 0;
  // Where each frame's samples start, found by IndexY4mFrames.
  std::vector<uint64_t> frameOffsets;
};

// Reads and checks the header of a Y4M file. False with a message for a file
// that cannot be read, is not Y4M, or has a layout the camera cannot serve
// (only 8-bit 4:2:0 and 4:2:2 with even sizes, progressive).
bool ReadY4mHeader(const std::string& file, Y4mHeader* pHeader, std::string* pError);

// Finds every frame of a Y4M file whose header has been read: a "FRAME" line
// (with or without parameters) followed by the whole samples of one frame,
// up to the end of the file. False with a message for a file without a whole
// frame, a file that ends inside a frame (truncated), or bytes after a frame
// that are not a "FRAME" line. The parser (and so `mvfx cameras add`) and
// the camera use the same index, so a file that one accepts the other serves.
bool IndexY4mFrames(const std::string& file, Y4mHeader* pHeader, std::string* pError);

// Bytes of one frame's samples in a Y4M file of the header's layout.
uint64_t Y4mFrameBytes(const Y4mHeader& header);

// The camera's whole configuration, resolved: every field holds its value.
struct CameraParams {
  SourceKind source = SourceKind::Pattern;
  std::string sourceFile;  // UTF-8 file name for a file source
  DWORD dwMediaType = PIN_MEDIA_TYPE_YUY2;
  DWORD dwWidth = 640;
  DWORD dwHeight = 480;
  DWORD dwFps = 30;  // 0: a new frame for every pull
  bool bActive = true;
  std::string recordFile;     // empty: no record
  std::string snapshotDir;    // empty: snapshots only to a named file
  DWORD dwSnapshotEvery = 0;  // 0: snapshots on request only
  DWORD dwFrameLimit = 0;     // frames handed out at most; 0: no end
  bool bDeviceInfo = true;    // false: 782 answers CAMSVC_STATUS_NOT_SUPPORTED
  std::string output;         // where returned frames are published ("v4l2:/dev/videoN")
  std::string placeholder;    // the output's still while there are no frames: FILE.png or none
  // The extension unit.
  AutoFocus autoFocus = AutoFocus::Absent;
  DWORD dwXuNode = 1;                    // topology node that carries the unit
  DWORD dwXuNodes = 2;                   // nodes of the topology
  DWORD dwXuLength = 4;                  // control length reported for control 4
  BYTE abXuSignature[2] = {0x4D, 0x56};  // answers to the two signature commands
  // Y4M source: its header.
  Y4mHeader y4m;
};

// Parses and checks a parameter text (UTF-8). Format and size not given are
// taken from a Y4M source's header. False with a message naming the offending
// key for anything the camera cannot honour; *pParams is then unspecified.
bool ParseParameters(std::string_view text, CameraParams* pParams, std::string* pError);

// The canonical text of a configuration: every key, in a fixed order.
std::string FormatParameters(const CameraParams& params);

// Bytes of one frame: RGB24 w*h*3, YUY2 w*h*2, I420 w*h*3/2; MJPG: the bound
// that every compressed frame of the camera keeps to (w*h*3). 0 for others.
DWORD ImageSize(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight);

// "YUY2", "I420", "RGB24", "MJPG"; parsing ignores letter case.
const char* MediaTypeName(DWORD dwMediaType);
bool ParseMediaType(std::string_view name, DWORD* pdwMediaType);

// What this build of the camera can do: MJPG frames need libjpeg, PNG
// snapshots libpng or zlib. The build defines MVVCAM_HAS_MJPG and
// MVVCAM_HAS_SNAPSHOTS (1 or 0) after what it finds; the 32-bit Windows build
// has no libjpeg and writes its snapshots over zlib.
// A parameter text or format change that needs a missing one is refused with
// its reason (kNoMjpgReason, kNoSnapshotsReason).
constexpr bool kHasMjpg = MVVCAM_HAS_MJPG != 0;
constexpr bool kHasSnapshots = MVVCAM_HAS_SNAPSHOTS != 0;
constexpr const char* kNoMjpgReason =
    "format: MJPG is not available: this camera was built without libjpeg";
constexpr const char* kNoSnapshotsReason =
    "snapshots: PNG snapshots are not available: this camera was built without libpng and "
    "zlib";

// A path in the system's form from a UTF-8 file name (on Windows the wide
// name; elsewhere the bytes as they are).
std::filesystem::path PathOf(const std::string& utf8);

// The room that the library gives a frame, and the bounds of a format.
constexpr DWORD kMaxFrameBytes = CAMSVC_FRAME_BUFFER_SIZE;
constexpr DWORD kMaxDimension = 4096;
constexpr DWORD kMaxFps = 240;

// Checks a format change (MvVcamSetFormat and the parser share it).
bool CheckFormat(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, std::string* pError);

// The system's wide strings (UTF-16).
using WString = std::basic_string<WCHAR>;

// UTF-16 <-> UTF-8 for parameter text, file names and messages.
std::string ToUtf8(std::basic_string_view<WCHAR> text);
std::basic_string<WCHAR> ToUtf16(std::string_view text);

}  // namespace mvfx::vcam

#endif  // MVFX_VCAM_PARAMS_H
