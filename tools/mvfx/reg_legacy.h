// The registry editor's older text format, REGEDIT4, as older installers
// write it: the same sections and value lines as version 5.00 under the
// header "REGEDIT4", in the system's 8-bit code page instead of Unicode, with
// the data of hex(2) (expandable string) and hex(7) (multi-string) in that
// code page too. Such a file is read as the version 5.00 text it stands for:
// its text is taken as UTF-8 when it is valid UTF-8 and as Windows-1252
// otherwise, and those values' 8-bit strings are widened to UTF-16, as the
// registry editor does when it imports one. hex(1) and other data are bytes
// as given, and quoted strings are text, in both formats.
#ifndef MVFX_TOOLS_REG_LEGACY_H
#define MVFX_TOOLS_REG_LEGACY_H

#include <string>
#include <string_view>
#include "reg_format.h"

namespace mvfx::tool::reg {

inline constexpr char kRegedit4Header[] = "REGEDIT4";

// Whether the file's first line is "REGEDIT4" (after an optional UTF-8 byte
// order mark).
bool IsRegedit4(std::string_view bytes);

// The file's text as version 5.00 UTF-8 text with the same line numbers: the
// header replaced, and each hex(2) and hex(7) value written with its data
// widened on its first line (its continuation lines left blank). A value
// line whose hex data is malformed is kept as it is, for the parser to
// report.
std::string Regedit4AsVersion5(std::string_view bytes);

// Whether bytes are valid UTF-8.
bool IsValidUtf8(std::string_view bytes);

}  // namespace mvfx::tool::reg

#endif  // MVFX_TOOLS_REG_LEGACY_H
