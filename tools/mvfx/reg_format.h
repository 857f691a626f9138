// The registry editor's text format, version 5.00, as `mvfx reg` reads and
// writes it: a header line, key sections ("[HKEY_...\path]" creates or opens
// a key, "[-HKEY_...\path]" deletes it with its subkeys) and value lines
// ("name"="text", @=..., dword:, hex:, hex(N):, "name"=- deletes). Parsing
// touches no registry: a file is read whole and either yields every change it
// describes or the first fault with its line.
#ifndef MVFX_TOOLS_REG_FORMAT_H
#define MVFX_TOOLS_REG_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mvfxrt/registry.h"

namespace mvfx::tool::reg {

inline constexpr char kRegHeader[] = "Windows Registry Editor Version 5.00";

// The little-endian fields of the format and of registry data (UTF-16 code
// units, dword and qword data): the value of nBytes bytes at p, and nBytes
// bytes of v appended to a byte string or vector.
inline uint64_t LoadLe(const void* p, size_t nBytes) {
  const auto* pb = static_cast<const unsigned char*>(p);
  uint64_t v = 0;
  for (size_t i = nBytes; i-- > 0;) v = (v << 8) | pb[i];
  return v;
}

template <typename Bytes>
void AppendLe(Bytes* pOut, uint64_t v, size_t nBytes) {
  for (size_t i = 0; i < nBytes; ++i)
    pOut->push_back(static_cast<typename Bytes::value_type>((v >> (8 * i)) & 0xFF));
}

struct RegValueLine {
  int nLine = 0;
  std::basic_string<WCHAR> name;  // empty for the default value (@)
  bool bDelete = false;
  DWORD dwType = REG_NONE;
  std::vector<BYTE> data;
};

struct RegSection {
  int nLine = 0;
  HKEY hHive = nullptr;
  std::basic_string<WCHAR> path;  // below the hive, no leading or trailing backslash
  bool bDelete = false;
  std::vector<RegValueLine> values;
};

struct RegFault {
  int nLine = 0;
  std::string message;
};

// A key argument or section name: the hive (long or short name, any letter
// case) and the path below it. False for an unknown hive or a malformed path.
bool ParseKeyPath(std::basic_string_view<WCHAR> text, HKEY* phHive, std::basic_string<WCHAR>* pPath,
                  std::string* pWhy);

// The long name of a hive: HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER.
const WCHAR* HiveName(HKEY hHive);

// Decodes a file's bytes (UTF-16LE with byte order mark, or UTF-8 with or
// without one) and parses it. False with the fault when anything is wrong.
bool ParseRegFile(std::string_view bytes, std::vector<RegSection>* pSections, RegFault* pFault);

// Text of one key section's opening line and of one value line (without the
// line end). Hex data is wrapped with "\" continuations as the registry editor
// does; lines are separated by pszEol.
std::basic_string<WCHAR> FormatSectionLine(HKEY hHive, std::basic_string_view<WCHAR> path);
std::basic_string<WCHAR> FormatValueLine(std::basic_string_view<WCHAR> name, DWORD dwType,
                                         const BYTE* pData, size_t cbData, const WCHAR* pszEol);

// The file's bytes: UTF-16LE with a byte order mark, or UTF-8 without one.
std::string EncodeText(std::basic_string_view<WCHAR> text, bool bUtf16);

std::string Narrow(std::basic_string_view<WCHAR> text);
std::basic_string<WCHAR> Widen(std::string_view text);

}  // namespace mvfx::tool::reg

#endif  // MVFX_TOOLS_REG_FORMAT_H
