// The REGEDIT4 text format: see reg_legacy.h.
#include "reg_legacy.h"

#include <cstdint>

namespace mvfx::tool::reg {
namespace {

// Windows-1252 for 0x80..0x9F (0 where the code page leaves a byte
// undefined: such a byte stands for itself, as the system's conversion does).
constexpr WCHAR kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

WCHAR FromCp1252(unsigned char c) {
  return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<WCHAR>(c);
}

std::basic_string<WCHAR> WidenCp1252(std::string_view bytes) {
  std::basic_string<WCHAR> out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(FromCp1252(static_cast<unsigned char>(c)));
  return out;
}

std::string_view WithoutBom(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool IsRegedit4(std::string_view bytes) {
  bytes = WithoutBom(bytes);
  size_t end = bytes.find('\n');
  std::string_view line = bytes.substr(0, end);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line == kRegedit4Header;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the data of a value line starts ("hex(2):..." after the name and
// "="), or npos for a line that is no value line.
size_t DataStart(std::string_view line) {
  size_t i = 0;
  if (line.empty()) return std::string_view::npos;
  if (line[0] == '@') {
    i = 1;
  } else if (line[0] == '"') {
    for (i = 1; i < line.size() && line[i] != '"'; ++i)
      if (line[i] == '\\') ++i;
    if (i >= line.size()) return std::string_view::npos;
    ++i;
  } else {
    return std::string_view::npos;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return std::string_view::npos;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// The bytes of a comma-separated hex list; false when one is malformed.
bool ParseHexList(std::string_view list, std::string* pBytes) {
  list = Trim(list);
  if (list.empty()) return true;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view item = Trim(list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (item.empty() || item.size() > 2) return false;
    int v = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    pBytes->push_back(static_cast<char>(v));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace

std::string Regedit4AsVersion5(std::string_view bytes) {
  bytes = WithoutBom(bytes);
  bool bUtf8 = IsValidUtf8(bytes);
  std::vector<std::string_view> lines;
  for (size_t start = 0; start <= bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  auto text = [bUtf8](std::string_view s) {
    return bUtf8 ? std::basic_string<WCHAR>(Widen(s)) : WidenCp1252(s);
  };

  std::basic_string<WCHAR> out = Widen(kRegHeader);
  for (size_t i = 1; i < lines.size(); ++i) {
    out += u'\n';
    std::string_view line = Trim(lines[i]);
    size_t data = DataStart(line);
    bool bString =
        data != std::string_view::npos && (StartsWithNoCase(line.substr(data), "hex(2):") ||
                                           StartsWithNoCase(line.substr(data), "hex(7):"));
    if (!bString) {
      out += text(lines[i]);
      continue;
    }
    // The hex list with its continuation lines.
    std::string list(line.substr(data + 7));
    size_t last = i;
    while (!list.empty() && Trim(list).size() && Trim(list).back() == '\\' &&
           last + 1 < lines.size()) {
      list = std::string(Trim(list).substr(0, Trim(list).size() - 1));
      list += Trim(lines[++last]);
    }
    std::string raw;
    if (!ParseHexList(list, &raw)) {
      out += text(lines[i]);  // the parser reports the line
      continue;
    }
    std::basic_string<WCHAR> wide = text(raw);
    std::string hex;
    std::vector<BYTE> data16;
    for (WCHAR c : wide) AppendLe(&data16, c, 2);
    for (size_t k = 0; k < data16.size(); ++k) {
      static const char kDigits[] = "0123456789abcdef";
      if (k) hex += ',';
      hex += kDigits[data16[k] >> 4];
      hex += kDigits[data16[k] & 15];
    }
    out += text(line.substr(0, data + 7)) + Widen(hex);
    for (; i < last; ++i) out += u'\n';  // the continuation lines, blank
  }
  return Narrow(out);
}

}  // namespace mvfx::tool::reg
