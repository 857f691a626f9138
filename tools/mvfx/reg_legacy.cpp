// The REGEDIT4 text format: see reg_legacy.h.
#include "reg_legacy.h"

#include <cstdint>

namespace mvfx::tool::reg {
namespace {

// Windows-1252 for 0x80..0x9F (0 where the code page leaves a byte
// undefined: such a byte stands for itself, as the system's conversion does).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromCp1252(unsigned char c) {
  return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c);
}

std::u16string WidenCp1252(std::string_view bytes) {
  std::u16string out;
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

std::string Regedit4AsVersion5(std::string_view bytes) {
  bytes = WithoutBom(bytes);
  size_t end = bytes.find('\n');
  std::string_view rest = end == std::string_view::npos ? std::string_view() : bytes.substr(end);
  std::string text = kRegHeader;
  if (IsValidUtf8(rest)) {
    text += rest;
  } else {
    text += Narrow(WidenCp1252(rest));
  }
  return text;
}

void WidenRegedit4Strings(std::vector<RegSection>* pSections, bool bUtf8) {
  for (auto& section : *pSections) {
    for (auto& value : section.values) {
      if (value.bDelete || (value.dwType != REG_EXPAND_SZ && value.dwType != REG_MULTI_SZ))
        continue;
      std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
      std::u16string wide = bUtf8 && IsValidUtf8(bytes) ? Widen(bytes) : WidenCp1252(bytes);
      std::vector<BYTE> data;
      data.reserve(wide.size() * 2);
      for (char16_t c : wide) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
      }
      value.data = std::move(data);
    }
  }
}

}  // namespace mvfx::tool::reg
