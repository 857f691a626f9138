// The virtual camera's parameter text and the Y4M header reader.
#include "params.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <vector>

#include "mvfxrt/win32.h"
#include "output.h"

namespace mvfx::vcam {
namespace {

// Turns a camera's "key=value;..." text into CameraParams and back, and reads the header and frame
// positions of Y4M files. ParseParameters splits the text into a map, then checks the values key
// by key into a local result that is copied out only when everything has passed. For a Y4M source
// it reads the header first, because the header fixes type and size, then checks the format, and
// only then indexes the frames. Failed checks report through Fail, which stores a message and
// returns false. The conversions at the end throw std::bad_alloc when the system runs out of
// memory.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded, whatever the locale; the bytes of other UTF-8 characters must
    // match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  // The length is compared first, since the subtraction would wrap for a text shorter than the
  // tail.
  return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

// A decimal number without sign or blanks, at most 9 digits.
bool ParseNumber(std::string_view s, DWORD* pdw) {
  // Nine digits give at most 999999999, which fits a DWORD, so the loop needs no overflow check.
  // Ten digits could exceed it.
  if (s.empty() || s.size() > 9) return false;
  DWORD v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<DWORD>(c - '0');
  }
  *pdw = v;
  return true;
}

bool ParseSize(std::string_view s, DWORD* pdwWidth, DWORD* pdwHeight) {
  // Splits at the first x: "640x480" gives 640 and 480, while "640x480x2" leaves "480x2" for the
  // height, which ParseNumber refuses. The width may already be written when the height fails.
  size_t x = s.find_first_of("xX");
  return x != std::string_view::npos && ParseNumber(s.substr(0, x), pdwWidth) &&
         ParseNumber(s.substr(x + 1), pdwHeight);
}

bool ParseOnOff(std::string_view s, bool* pb) {
  if (EqualNoCase(s, "on")) {
    *pb = true;
    return true;
  }
  if (EqualNoCase(s, "off")) {
    *pb = false;
    return true;
  }
  return false;
}

bool ParseHexByte(std::string_view s, BYTE* pb) {
  if (s.size() != 2) return false;
  unsigned v = 0;
  for (char c : s) {
    // Each digit moves the earlier one up four bits: "4D" gives 4, then 0x40 | 13 = 0x4D.
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
  }
  *pb = static_cast<BYTE>(v);
  return true;
}

bool Fail(std::string* pError, const std::string& message) {
  // pError may be null for a caller that wants no message. The fixed result lets a check end with
  // "return Fail(...)".
  if (pError) *pError = message;
  return false;
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  // With the error code argument a missing or unreadable path gives false instead of an exception.
  return std::filesystem::is_directory(PathOf(path), ec);
}

}  // namespace

DWORD ImageSize(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight) {
  // Widened before the multiplication, so that large sides cannot wrap in 32 bits before the limit
  // below is applied.
  uint64_t pixels = static_cast<uint64_t>(dwWidth) * dwHeight;
  uint64_t cb = 0;
  switch (dwMediaType) {
    // The length of an MJPG image does not follow from its sides; it is counted here at three
    // bytes a pixel, like RGB24.
    case PIN_MEDIA_TYPE_RGB24:
    case PIN_MEDIA_TYPE_MJPG:
      cb = pixels * 3;
      break;
    case PIN_MEDIA_TYPE_YUY2:
      cb = pixels * 2;
      break;
    case PIN_MEDIA_TYPE_I420:
      // A full luma plane and two chroma planes of half width and half height: 640x480 gives
      // 307200 + 2 * 76800 = 460800 bytes.
      cb = pixels + 2 * ((dwWidth / 2) * static_cast<uint64_t>(dwHeight / 2));
      break;
    default:
      return 0;
  }
  // 0 stands for an unknown type as well as for a size beyond 32 bits, so a caller must rule it
  // out before it divides by the result.
  return cb > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(cb);
}

const char* MediaTypeName(DWORD dwMediaType) {
  switch (dwMediaType) {
    case PIN_MEDIA_TYPE_RGB24:
      return "RGB24";
    case PIN_MEDIA_TYPE_I420:
      return "I420";
    case PIN_MEDIA_TYPE_YUY2:
      return "YUY2";
    case PIN_MEDIA_TYPE_MJPG:
      return "MJPG";
    default:
      return "?";
  }
}

bool ParseMediaType(std::string_view name, DWORD* pdwMediaType) {
  static const DWORD kTypes[] = {PIN_MEDIA_TYPE_YUY2, PIN_MEDIA_TYPE_I420, PIN_MEDIA_TYPE_RGB24,
                                 PIN_MEDIA_TYPE_MJPG};
  for (DWORD t : kTypes) {
    // Compares with the names MediaTypeName gives, so what FormatParameters writes can be read
    // back. A name that matches none leaves *pdwMediaType alone.
    if (EqualNoCase(name, MediaTypeName(t))) {
      *pdwMediaType = t;
      return true;
    }
  }
  return false;
}

bool CheckFormat(DWORD dwMediaType, DWORD dwWidth, DWORD dwHeight, std::string* pError) {
  // The 2x2 size only tests the type: every known type has a size above 0 there, and an unknown
  // one gives 0.
  if (!ImageSize(dwMediaType, 2, 2)) return Fail(pError, "format: YUY2, I420, RGB24 or MJPG");
  if (dwMediaType == PIN_MEDIA_TYPE_MJPG && !kHasMjpg) return Fail(pError, kNoMjpgReason);
  if (dwWidth < 2 || dwHeight < 2 || dwWidth > kMaxDimension || dwHeight > kMaxDimension ||
      dwWidth % 2 || dwHeight % 2)
    return Fail(pError, "size: width and height must be even, from 2 to 4096");
  // Must come after the limit on the sides. With sides that are bounded ImageSize cannot overflow,
  // whereas its 0 for a size too large would pass this comparison.
  if (ImageSize(dwMediaType, dwWidth, dwHeight) > kMaxFrameBytes)
    return Fail(pError, "size: a " + std::string(MediaTypeName(dwMediaType)) + " frame of " +
                            std::to_string(dwWidth) + "x" + std::to_string(dwHeight) +
                            " does not fit the 9437184 bytes a frame buffer holds");
  return true;
}

std::filesystem::path PathOf(const std::string& utf8) {
  // Marks the bytes as UTF-8. A path built from a plain std::string would be read in the system's
  // code page on Windows.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool ReadY4mHeader(const std::string& file, Y4mHeader* pHeader, std::string* pError) {
  std::ifstream f(PathOf(file), std::ios::binary);
  if (!f) return Fail(pError, "source: cannot open " + file);
  std::string line;
  int c = 0;
  // The limit keeps a file without line breaks from being read whole. A line that reaches 1024
  // characters ends the loop with c still on an ordinary character, so the test below refuses it.
  while (line.size() < 1024 && (c = f.get()) != std::ifstream::traits_type::eof() && c != '\n')
    line += static_cast<char>(c);
  f.close();
  if (c != '\n' || line.compare(0, 10, "YUV4MPEG2 ") != 0)
    return Fail(pError, "source: " + file + " is not a Y4M file");
  Y4mHeader h;
  // The line break counts too, so this is the offset of the first FRAME line: "YUV4MPEG2 W640 H480
  // F30:1" has 25 characters and gives 26.
  h.cbHeader = line.size() + 1;
  bool bChroma = false;
  size_t pos = 10;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    std::string_view tag(line.data() + pos, end - pos);
    pos = end + 1;
    // Two blanks in a row give an empty tag; it is skipped before tag[0] and substr(1) are used.
    if (tag.empty()) continue;
    std::string_view v = tag.substr(1);
    switch (tag[0]) {
      case 'W':
        if (!ParseNumber(v, &h.dwWidth)) return Fail(pError, "source: bad width in " + file);
        break;
      case 'H':
        if (!ParseNumber(v, &h.dwHeight)) return Fail(pError, "source: bad height in " + file);
        break;
      case 'C':
        // These variants differ in where the chroma samples lie, not in how many there are, so one
        // layout serves them all. Any other 4:2:0 name, such as one with a higher bit depth, is
        // refused.
        if (v == "420" || v == "420jpeg" || v == "420mpeg2" || v == "420paldv") {
          h.chroma = Chroma::C420;
        } else if (v == "422") {
          h.chroma = Chroma::C422;
        } else {
          return Fail(pError, "source: the colour space C" + std::string(v) + " of " + file +
                                  " cannot be served (C420, C420jpeg, C420mpeg2, C420paldv, "
                                  "C422)");
        }
        bChroma = true;
        break;
      case 'F': {
        // "F<num>:<den>"; F0:0 says the rate is unknown.
        size_t colon = v.find(':');
        // Both numbers must be zero or neither: F30000:1001 and F0:0 pass, F30:0 does not.
        // ParseParameters relies on this when it divides by the denominator of a rate that is not
        // 0.
        if (colon == std::string_view::npos || !ParseNumber(v.substr(0, colon), &h.dwRateNum) ||
            !ParseNumber(v.substr(colon + 1), &h.dwRateDen) ||
            (h.dwRateNum == 0) != (h.dwRateDen == 0))
          return Fail(pError, "source: bad frame rate F" + std::string(v) + " in " + file);
        break;
      }
      default:  // I, A, X: nothing the camera needs
        break;
    }
  }
  (void)bChroma;  // without a C tag the file is 4:2:0
  if (h.dwWidth == 0 || h.dwHeight == 0)
    return Fail(pError, "source: " + file + " gives no width or height");
  // The 4:2:0 planes halve both sides and 4:2:2 halves the width, so odd sides would not divide
  // evenly.
  if (h.dwWidth % 2 || h.dwHeight % 2)
    return Fail(pError, "source: " + file + " has an odd width or height");
  *pHeader = h;
  return true;
}

uint64_t Y4mFrameBytes(const Y4mHeader& header) {
  uint64_t w = header.dwWidth, h = header.dwHeight;
  // For 640x480 this is 614400 bytes as C422 and 460800 as C420. The 64-bit arithmetic cannot
  // overflow for a parsed header, whose sides have at most nine digits.
  return header.chroma == Chroma::C422 ? w * h * 2 : w * h + 2 * ((w / 2) * (h / 2));
}

// Needs a header already filled by ReadY4mHeader and adds only frameOffsets to it, and that only
// when the whole file has proved sound. It walks from one FRAME line to the next and skips over
// the samples without reading them all.
bool IndexY4mFrames(const std::string& file, Y4mHeader* pHeader, std::string* pError) {
  std::error_code ec;
  uint64_t cbFile = std::filesystem::file_size(PathOf(file), ec);
  std::ifstream f(PathOf(file), std::ios::binary);
  // ec must be checked before cbFile is used, because a failed file_size returns the largest value
  // of its type.
  if (ec || !f) return Fail(pError, "source: cannot read " + file);
  const uint64_t cbFrame = Y4mFrameBytes(*pHeader);
  std::vector<uint64_t> offsets;
  uint64_t o = pHeader->cbHeader;
  while (o < cbFile) {
    std::string where = " at byte " + std::to_string(o) + " of " + file + ", after " +
                        std::to_string(offsets.size()) + " whole frame(s)";
    char line[256];
    // Near the end of the file the 256-byte read comes up short and sets the stream's error bits;
    // without clearing them the next seek and read would fail. With tiny frames this happens well
    // before the last one.
    f.clear();
    f.seekg(static_cast<std::streamoff>(o));
    f.read(line, sizeof line);
    size_t n = static_cast<size_t>(f.gcount());
    // The length test comes first, so that line[5] is a byte that was read. A blank there starts
    // the frame's own parameters, which are skipped up to the line break.
    if (n < 6 || std::memcmp(line, "FRAME", 5) != 0 || (line[5] != '\n' && line[5] != ' '))
      return Fail(pError, "source: no FRAME line" + where);
    size_t eol = 5;
    while (eol < n && line[eol] != '\n') ++eol;
    // A FRAME line must end within the 256 bytes read.
    if (eol == n) return Fail(pError, "source: a FRAME line without its end" + where);
    uint64_t samples = o + eol + 1;
    // The line break was read from the file, so samples is at most cbFile and the subtraction
    // cannot wrap.
    if (cbFile - samples < cbFrame)
      return Fail(pError, "source: " + file + " is truncated: its last frame has " +
                              std::to_string(cbFile - samples) + " of the " +
                              std::to_string(cbFrame) + " bytes of a frame");
    offsets.push_back(samples);
    // With a 26-byte header and a plain FRAME line, the first samples begin at 26 + 5 + 1 = 32; at
    // 460800 bytes a frame the next line is looked for at 460832.
    o = samples + cbFrame;
  }
  if (offsets.empty())
    return Fail(pError, "source: " + file + " holds a header and no whole frame");
  pHeader->frameOffsets = std::move(offsets);
  return true;
}

bool ParseParameters(std::string_view text, CameraParams* pParams, std::string* pError) {
  CameraParams p;
  std::map<std::string, std::string> values;
  static const char* const kKeys[] = {
      "source",    "format",         "size",       "fps",       "active",     "record",
      "snapshots", "snapshot-every", "deviceinfo", "autofocus", "xu-node",    "xu-nodes",
      "xu-length", "xu-signature",   "frames",     "output",    "placeholder"};
  size_t pos = 0;
  // The last item ends at text.size(), which moves pos one beyond it and ends the loop. An empty
  // text or a closing semicolon gives just an empty item, which is skipped.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    // Only the first equals sign splits, so a value may hold further ones. It cannot hold a
    // semicolon, as there is no escape for it.
    size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      return Fail(pError, "\"" + std::string(item) + "\" is not key=value");
    std::string key(item.substr(0, eq));
    bool bKnown = false;
    // Keys must match in case exactly, unlike values such as on and off.
    for (const char* k : kKeys) bKnown = bKnown || key == k;
    if (!bKnown) return Fail(pError, "unknown key \"" + key + "\"");
    if (values.count(key)) return Fail(pError, key + " is given twice");
    values[key] = std::string(item.substr(eq + 1));
  }

  bool bFormat = values.count("format") != 0;
  bool bSize = values.count("size") != 0;
  // In these checks the test for presence comes first, because values[...] would insert an empty
  // entry that a later count would take for a given key.
  if (bFormat && !ParseMediaType(values["format"], &p.dwMediaType))
    return Fail(pError, "format: YUY2, I420, RGB24 or MJPG, not \"" + values["format"] + "\"");
  if (bSize && !ParseSize(values["size"], &p.dwWidth, &p.dwHeight))
    return Fail(pError, "size: WIDTHxHEIGHT, not \"" + values["size"] + "\"");
  if (values.count("fps") && (!ParseNumber(values["fps"], &p.dwFps) || p.dwFps > kMaxFps))
    return Fail(pError, "fps: a whole number from 0 to 240, not \"" + values["fps"] + "\"");
  if (values.count("active") && !ParseOnOff(values["active"], &p.bActive))
    return Fail(pError, "active: on or off, not \"" + values["active"] + "\"");
  if (values.count("deviceinfo")) {
    const std::string& v = values["deviceinfo"];
    if (EqualNoCase(v, "on"))
      p.bDeviceInfo = true;
    else if (EqualNoCase(v, "unsupported"))
      p.bDeviceInfo = false;
    else
      return Fail(pError, "deviceinfo: on or unsupported, not \"" + v + "\"");
  }
  if (values.count("snapshot-every") && !ParseNumber(values["snapshot-every"], &p.dwSnapshotEvery))
    return Fail(pError, "snapshot-every: a whole number of frames");
  if (values.count("frames") && !ParseNumber(values["frames"], &p.dwFrameLimit))
    return Fail(pError, "frames: a whole number of frames");

  // The source, and what a file source fixes.
  std::string source = values.count("source") ? values["source"] : "pattern";
  // An empty "source=" means the pattern, just like a missing key.
  if (source.empty() || EqualNoCase(source, "pattern")) {
    p.source = SourceKind::Pattern;
  } else if (EndsWithNoCase(source, ".y4m")) {
    p.source = SourceKind::Y4m;
    p.sourceFile = source;
    if (!ReadY4mHeader(source, &p.y4m, pError)) return false;
    DWORD dwFileType = p.y4m.chroma == Chroma::C422 ? PIN_MEDIA_TYPE_YUY2 : PIN_MEDIA_TYPE_I420;
    // The file decides. A format or size in the text is allowed only when it agrees with the
    // header; the header's values then replace the defaults.
    if (bFormat && p.dwMediaType != dwFileType)
      return Fail(pError, std::string("format: the Y4M source ") + source + " is served as " +
                              MediaTypeName(dwFileType) + ", not " + MediaTypeName(p.dwMediaType));
    if (bSize && (p.dwWidth != p.y4m.dwWidth || p.dwHeight != p.y4m.dwHeight))
      return Fail(pError, "size: the Y4M source " + source + " is " +
                              std::to_string(p.y4m.dwWidth) + "x" + std::to_string(p.y4m.dwHeight));
    p.dwMediaType = dwFileType;
    p.dwWidth = p.y4m.dwWidth;
    p.dwHeight = p.y4m.dwHeight;
  } else if (EndsWithNoCase(source, ".raw")) {
    p.source = SourceKind::Raw;
    p.sourceFile = source;
    // A raw file has no header and is cut into frames of one fixed size, which MJPG images do not
    // have. Type and size come from the text or the defaults.
    if (p.dwMediaType == PIN_MEDIA_TYPE_MJPG)
      return Fail(pError, "format: a raw source serves YUY2, I420 or RGB24");
  } else {
    return Fail(pError, "source: pattern, a .y4m file or a .raw file, not \"" + source + "\"");
  }
  // Stands after the header's values are taken over, so that they are checked too, and before the
  // raw file's size is divided by ImageSize, which is not 0 for a format that passed.
  if (!CheckFormat(p.dwMediaType, p.dwWidth, p.dwHeight, pError)) return false;
  if (p.source == SourceKind::Y4m) {
    if (!IndexY4mFrames(p.sourceFile, &p.y4m, pError)) return false;
    // The file's own frame rate, unless the text gives one: the nearest whole
    // rate, at least 1.
    if (!values.count("fps") && p.y4m.dwRateNum != 0) {
      // Adding half the denominator rounds to the nearest: 30000:1001 gives (30000 + 500) / 1001 =
      // 30. A file with F0:0 does not get here and keeps the default rate.
      uint64_t fps = (uint64_t{p.y4m.dwRateNum} + p.y4m.dwRateDen / 2) / p.y4m.dwRateDen;
      if (fps > kMaxFps)
        return Fail(pError, "fps: the Y4M source " + p.sourceFile + " runs at F" +
                                std::to_string(p.y4m.dwRateNum) + ":" +
                                std::to_string(p.y4m.dwRateDen) +
                                ", above 240 frames per second; give fps");
      // A very slow file would round to 0: 1:3 gives (1 + 1) / 3 = 0, which is raised to 1. An
      // fps=0 given in the text is kept as it is.
      p.dwFps = fps == 0 ? 1 : static_cast<DWORD>(fps);
    }
  }
  if (p.source == SourceKind::Raw) {
    std::error_code ec;
    uintmax_t cb = std::filesystem::file_size(PathOf(p.sourceFile), ec);
    DWORD cbFrame = ImageSize(p.dwMediaType, p.dwWidth, p.dwHeight);
    if (ec) return Fail(pError, "source: cannot read " + p.sourceFile);
    // An empty file is refused apart, since 0 would pass the remainder test. At 2x2 in YUY2 a
    // frame has 8 bytes: 24 bytes are three frames, 20 are refused.
    if (cb == 0 || cb % cbFrame)
      return Fail(pError, "source: " + p.sourceFile + " holds " + std::to_string(cb) +
                              " bytes, not a whole number of " + MediaTypeName(p.dwMediaType) +
                              " frames of " + std::to_string(cbFrame) + " bytes");
  }

  if (values.count("record")) {
    p.recordFile = values["record"];
    if (!EndsWithNoCase(p.recordFile, ".y4m"))
      return Fail(pError, "record: the file name must end in .y4m");
    std::filesystem::path parent = PathOf(p.recordFile).parent_path();
    std::error_code ec;
    // A bare file name has an empty parent and means the current folder, so there is nothing to
    // check. The record file itself is not created here.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
      std::u8string name = parent.u8string();
      return Fail(pError, "record: the folder " + std::string(name.begin(), name.end()) +
                              " does not exist");
    }
  }
  if (values.count("output")) {
    p.output = values["output"];
    if (!output::CheckOutputText(p.output, pError)) return false;
  }
  if (values.count("placeholder")) {
    p.placeholder = values["placeholder"];
    if (!output::CheckPlaceholderText(p.placeholder, pError)) return false;
  }
  // A build without PNG output refuses these keys here, even if the folder exists.
  if ((values.count("snapshots") || values.count("snapshot-every")) && !kHasSnapshots)
    return Fail(pError, kNoSnapshotsReason);
  if (values.count("snapshots")) {
    p.snapshotDir = values["snapshots"];
    if (p.snapshotDir.empty() || !IsFolder(p.snapshotDir))
      return Fail(pError, "snapshots: the folder \"" + p.snapshotDir + "\" does not exist");
  }

  // The extension unit.
  if (values.count("autofocus")) {
    const std::string& v = values["autofocus"];
    if (EqualNoCase(v, "on"))
      p.autoFocus = AutoFocus::On;
    else if (EqualNoCase(v, "off"))
      p.autoFocus = AutoFocus::Off;
    else if (EqualNoCase(v, "absent"))
      p.autoFocus = AutoFocus::Absent;
    else
      return Fail(pError, "autofocus: on, off or absent, not \"" + v + "\"");
  }
  // Read before xu-node, whose upper limit it sets: "xu-nodes=4" allows nodes 0 to 3.
  if (values.count("xu-nodes") &&
      (!ParseNumber(values["xu-nodes"], &p.dwXuNodes) || p.dwXuNodes < 1 || p.dwXuNodes > 16))
    return Fail(pError, "xu-nodes: a number of nodes from 1 to 16");
  // The unit's node must be in the topology, also when only the number of
  // nodes is given (the default node 1 needs two nodes).
  if ((values.count("xu-node") && !ParseNumber(values["xu-node"], &p.dwXuNode)) ||
      ((values.count("xu-node") || values.count("xu-nodes")) && p.dwXuNode >= p.dwXuNodes))
    return Fail(pError, "xu-node: a node below xu-nodes (" + std::to_string(p.dwXuNodes) + ")");
  if (values.count("xu-length") &&
      (!ParseNumber(values["xu-length"], &p.dwXuLength) || p.dwXuLength > 64))
    return Fail(pError, "xu-length: a control length from 0 to 64");
  if (values.count("xu-signature")) {
    const std::string& v = values["xu-signature"];
    // The length is tested first, because substr(2, 2) throws on a text shorter than two
    // characters. "4D56" gives the bytes 0x4D and 0x56.
    if (v.size() != 4 || !ParseHexByte(std::string_view(v).substr(0, 2), &p.abXuSignature[0]) ||
        !ParseHexByte(std::string_view(v).substr(2, 2), &p.abXuSignature[1]))
      return Fail(pError, "xu-signature: two bytes in hexadecimal, such as 4D56");
  }
  *pParams = p;
  return true;
}

// Writes settings in the syntax ParseParameters reads. Source, format, size, fps and active are
// written each time; the optional keys are left out when they are empty or zero. A rate derived
// from a Y4M file thus comes out as an explicit fps.
std::string FormatParameters(const CameraParams& p) {
  std::string s = "source=";
  s += p.source == SourceKind::Pattern ? "pattern" : p.sourceFile;
  s += ";format=";
  s += MediaTypeName(p.dwMediaType);
  s += ";size=" + std::to_string(p.dwWidth) + "x" + std::to_string(p.dwHeight);
  s += ";fps=" + std::to_string(p.dwFps);
  s += p.bActive ? ";active=on" : ";active=off";
  if (!p.recordFile.empty()) s += ";record=" + p.recordFile;
  if (!p.snapshotDir.empty()) s += ";snapshots=" + p.snapshotDir;
  if (p.dwSnapshotEvery) s += ";snapshot-every=" + std::to_string(p.dwSnapshotEvery);
  if (p.dwFrameLimit) s += ";frames=" + std::to_string(p.dwFrameLimit);
  if (!p.bDeviceInfo) s += ";deviceinfo=unsupported";
  if (!p.output.empty()) s += ";output=" + p.output;
  if (!p.placeholder.empty()) s += ";placeholder=" + p.placeholder;
  // The xu keys are written only together with autofocus, so with AutoFocus::Absent their values
  // do not appear in the text.
  if (p.autoFocus != AutoFocus::Absent) {
    static const char kHex[] = "0123456789ABCDEF";
    s += p.autoFocus == AutoFocus::On ? ";autofocus=on" : ";autofocus=off";
    s += ";xu-nodes=" + std::to_string(p.dwXuNodes) + ";xu-node=" + std::to_string(p.dwXuNode);
    s += ";xu-length=" + std::to_string(p.dwXuLength) + ";xu-signature=";
    for (BYTE b : p.abXuSignature) {
      // High digit first, as ParseHexByte expects: 0x4D becomes "4D".
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
  }
  return s;
}

// The system's own conversions (the runtime's on Linux, kernel32's on
// Windows): a lone surrogate or a malformed sequence becomes U+FFFD.
// A conversion that the runtime could not do for want of memory is a failed
// allocation here too, not a text of zeros.
static void ThrowIfOutOfMemory(int nResult) {
  // The last error means something only after a failed call, hence the test for 0 first. Failures
  // for other reasons pass, and the callers then return an empty text.
  if (nResult == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
}

std::string ToUtf8(std::basic_string_view<WCHAR> text) {
  // Returned early because the system call treats a source length of 0 as an error.
  if (text.empty()) return std::string();
  const int cch = static_cast<int>(text.size());
  // The first call, with no buffer, only measures. The source length is passed explicitly, so the
  // count has no terminating zero in it, and zeros inside the text are converted like other
  // characters.
  const int cb = WideCharToMultiByte(CP_UTF8, 0, text.data(), cch, nullptr, 0, nullptr, nullptr);
  ThrowIfOutOfMemory(cb);
  std::string out(cb > 0 ? cb : 0, '\0');
  if (cb > 0)
    ThrowIfOutOfMemory(
        WideCharToMultiByte(CP_UTF8, 0, text.data(), cch, out.data(), cb, nullptr, nullptr));
  return out;
}

std::basic_string<WCHAR> ToUtf16(std::string_view text) {
  if (text.empty()) return std::basic_string<WCHAR>();
  const int cb = static_cast<int>(text.size());
  // Measured first and converted second, as in ToUtf8. The result counts WCHAR units, so a
  // character outside the basic plane takes two.
  const int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), cb, nullptr, 0);
  ThrowIfOutOfMemory(cch);
  std::basic_string<WCHAR> out(cch > 0 ? cch : 0, WCHAR{0});
  if (cch > 0)
    ThrowIfOutOfMemory(MultiByteToWideChar(CP_UTF8, 0, text.data(), cb, out.data(), cch));
  return out;
}

}  // namespace mvfx::vcam
