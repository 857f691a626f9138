// UTF-16 text helpers shared by the runtime's areas: length, bounded copy,
// case folding for name comparisons and conversion to and from the UTF-8 that
// POSIX file systems and SQLite use. Internal to the runtime (not exported).
#ifndef MVFXRT_COMMON_TEXT_H
#define MVFXRT_COMMON_TEXT_H

#include <string>
#include <string_view>

#include "mvfxrt/types.h"

namespace mvfxrt {

// Number of code units before the terminator.
size_t WideLength(const WCHAR* s);

// The text as a view, empty for a null pointer.
std::basic_string_view<WCHAR> WideView(const WCHAR* s);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::basic_string_view<WCHAR> s);

// UTF-8 to UTF-16. Each malformed sequence (its longest valid start: the lead
// byte and the continuation bytes that fit) becomes one U+FFFD.
std::basic_string<WCHAR> ToUtf16(std::string_view s);

// Upper-case form used wherever names are compared without letter case (ASCII
// and the Latin-1 supplement, as the registry and window messages need it).
WCHAR UpperChar(WCHAR c);
std::basic_string<WCHAR> ToUpper(std::basic_string_view<WCHAR> s);

// Case-insensitive comparison of two names: <0, 0, >0 like wcscmp.
int CompareNoCase(std::basic_string_view<WCHAR> a, std::basic_string_view<WCHAR> b);

}  // namespace mvfxrt

#endif  // MVFXRT_COMMON_TEXT_H
