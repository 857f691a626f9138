// The registry editor's older text format, REGEDIT4, as older installers
// write it: the same sections and value lines as version 5.00 under the
// header "REGEDIT4", in the system's 8-bit code page instead of Unicode, with
// the data of hex(2) (expandable string) and hex(7) (multi-string) in that
// code page too. Such a file is read as version 5.00 text after two steps:
// its text is taken as UTF-8 when it is valid UTF-8 and as Windows-1252
// otherwise, and those values' 8-bit strings are widened to UTF-16, as the
// registry editor does when it imports one. hex(1) and other data are bytes
// as given, and quoted strings are text, in both formats.
#ifndef MVFX_TOOLS_REG_LEGACY_H
#define MVFX_TOOLS_REG_LEGACY_H

#include <string>
#include <string_view>
#include <vector>

#include "reg_format.h"

namespace mvfx::tool::reg {

inline constexpr char kRegedit4Header[] = "REGEDIT4";

// Whether the file's first line is "REGEDIT4" (after an optional UTF-8 byte
// order mark).
bool IsRegedit4(std::string_view bytes);

// The file's text as version 5.00 UTF-8 text, line for line (the header
// replaced), for ParseRegFile.
std::string Regedit4AsVersion5(std::string_view bytes);

// Widens the 8-bit string data of the hex(2) and hex(7) values that
// ParseRegFile read from a REGEDIT4 file. bUtf8: the file was valid UTF-8.
void WidenRegedit4Strings(std::vector<RegSection>* pSections, bool bUtf8);

// Whether bytes are valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace mvfx::tool::reg

#endif  // MVFX_TOOLS_REG_LEGACY_H
