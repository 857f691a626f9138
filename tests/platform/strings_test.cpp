// Conformance of the UTF-8 <-> UTF-16 conversions (WideCharToMultiByte and
// MultiByteToWideChar with CP_UTF8): surrogate pairs, lone surrogates,
// malformed UTF-8 and its U+FFFD replacement, the lengths counted with and
// without the terminator, and the size query and short buffer. Every result
// is what Windows gives.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conformance.h"

namespace mvfx::conformance {
namespace {

// The UTF-16 code units of a text given as numbers (lone surrogates have no
// literal that every compiler takes).
WString Units(std::initializer_list<unsigned> units) {
  WString s;
  for (unsigned u : units) s.push_back(static_cast<WCHAR>(u));
  return s;
}

std::string ToUtf8(const WString& wide) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                               nullptr, nullptr);
  std::string out(static_cast<size_t>(cb), '\0');
  if (cb > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), cb,
                        nullptr, nullptr);
  return out;
}

WString ToWide(const std::string& utf8) {
  int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  WString out(static_cast<size_t>(cch), 0);
  if (cch > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), cch);
  return out;
}

const unsigned kFffd = 0xFFFD;

TEST(Utf8Conversion, WideToUtf8) {
  struct Case {
    const char* what;
    WString wide;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"ASCII", WTEXT("Cam 1"), "Cam 1"},
      {"two bytes", Units({0xE9}), "\xC3\xA9"},
      {"three bytes", Units({0x65E5, 0x20AC}), "\xE6\x97\xA5\xE2\x82\xAC"},
      {"surrogate pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"highest code point", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate at the end", Units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {"lone low surrogate", Units({0xDE00, 'b'}),
       "\xEF\xBF\xBD"
       "b"},
      {"high surrogate before a letter", Units({0xD83D, 'c'}),
       "\xEF\xBF\xBD"
       "c"},
      {"two high surrogates, then a low", Units({0xD83D, 0xD83D, 0xDE00}),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"U+FFFD itself", Units({kFffd}), "\xEF\xBF\xBD"},
      {"embedded NUL", Units({'a', 0, 'b'}), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
  }
}

TEST(Utf8Conversion, Utf8ToWideReplacesEachMalformedSequenceOnce) {
  struct Case {
    const char* what;
    std::string utf8;
    WString wide;
    // Windows documents only that a malformed sequence becomes U+FFFD; the
    // runtime replaces each maximal subpart once, as Unicode recommends,
    // where Wine takes the lead byte and one continuation byte together.
    bool bWineDeparts = false;
  };
  const std::vector<Case> cases = {
      {"four bytes", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
      {"three bytes", "\xE2\x82\xAC", Units({0x20AC})},
      {"lone continuation byte",
       "a\x80"
       "b",
       Units({'a', kFffd, 'b'})},
      {"truncated at the end", "a\xE2\x82", Units({'a', kFffd})},
      {"truncated before ASCII",
       "\xE2\x82"
       "z",
       Units({kFffd, 'z'})},
      {"truncated four-byte form", "\xF0\x9F\x98", Units({kFffd})},
      {"overlong two-byte NUL", "\xC0\x80", Units({kFffd, kFffd})},
      {"overlong three-byte form", "\xE0\x80\xAF", Units({kFffd, kFffd, kFffd}), true},
      {"encoded surrogate", "\xED\xA0\x80", Units({kFffd, kFffd, kFffd}), true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", Units({kFffd, kFffd, kFffd, kFffd}), true},
      {"byte F5", "\xF5\x80", Units({kFffd, kFffd})},
      {"byte FF", "\xFF", Units({kFffd})},
      {"U+FFFD itself", "\xEF\xBF\xBD", Units({kFffd})},
      {"embedded NUL", std::string("a\0b", 3), Units({'a', 0, 'b'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bWineDeparts)
      MVFX_TODO_WINE("it replaces a lead byte and one continuation byte together",
                     EXPECT_EQ(ToWide(c.utf8), c.wide));
    else
      EXPECT_EQ(ToWide(c.utf8), c.wide);
  }
}

TEST(Utf8Conversion, LengthsSizeQueriesAndShortBuffers) {
  // -1: up to and including the terminator, which is counted and written.
  const WCHAR* pszWide = WTEXT("\u00e9t\u00e9");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pszWide, -1, nullptr, 0, nullptr, nullptr), 6);
  char sz[8];
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pszWide, -1, sz, sizeof sz, nullptr, nullptr), 6);
  EXPECT_STREQ(sz, "\xC3\xA9t\xC3\xA9");
  // An explicit length: no terminator is added.
  std::memset(sz, 'x', sizeof sz);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pszWide, 2, sz, sizeof sz, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(sz, 4), "\xC3\xA9tx");

  // Too short: nothing reported written, ERROR_INSUFFICIENT_BUFFER.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, pszWide, -1, sz, 5, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  WCHAR szWide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, szWide, 8), 3);
  EXPECT_EQ(WString(szWide, 3), Units({0xD83D, 0xDE00, 0}));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, szWide, 8), 2);
  SetLastError(0xdeadbeef);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, szWide, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Utf8Conversion, BadArgumentsFailWithTheirCodes) {
  char sz[4];
  WCHAR szWide[4];
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD dwError;
    // Documented for UTF-8 (flags 0 or MB_ERR_INVALID_CHARS only, no default
    // character), and accepted by Wine.
    bool bWineDeparts = false;
  };
  const std::vector<Case> cases = {
      {"empty input",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, WTEXT("a"), 0, sz, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"null input", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, szWide, 4); },
       ERROR_INVALID_PARAMETER},
      {"flags", [&] { return MultiByteToWideChar(CP_UTF8, 1, "a", -1, szWide, 4); },
       ERROR_INVALID_FLAGS, true},
      {"default character with UTF-8",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, WTEXT("a"), -1, sz, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER, true},
      {"negative size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, szWide, -2); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0xdeadbeef);
    const int n = c.call();
    const DWORD dwError = GetLastError();
    if (c.bWineDeparts) {
      MVFX_TODO_WINE("it accepts flags and a default character with UTF-8", EXPECT_EQ(n, 0);
                     EXPECT_EQ(dwError, c.dwError));
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(dwError, c.dwError);
    }
  }
}

}  // namespace
}  // namespace mvfx::conformance
