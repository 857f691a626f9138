// Fuzz target: the .reg text that `mvfx reg import` reads, in both of its
// encodings (UTF-8 with or without a byte order mark, UTF-16LE with one), and
// the key paths of the command line and of section lines. Parsing only: no
// hive is written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reg_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
  using namespace mvfx::tool::reg;
  const std::string_view bytes(reinterpret_cast<const char*>(pData), cbData);
  std::vector<RegSection> sections;
  RegFault fault;
  if (ParseRegFile(bytes, &sections, &fault)) {
    // What parsed must format again: the export's lines of every value.
    for (const RegSection& s : sections) {
      FormatSectionLine(s.hHive, s.path);
      for (const RegValueLine& v : s.values) {
        if (!v.bDelete)
          FormatValueLine(v.name, v.dwType, v.data.data(), v.data.size(), WTEXT("\r\n"));
      }
    }
  }
  // The same bytes as a key argument.
  HKEY hHive = nullptr;
  std::basic_string<WCHAR> path;
  std::string why;
  ParseKeyPath(Widen(bytes), &hHive, &path, &why);
  return 0;
}
