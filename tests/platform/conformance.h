// What the runtime's conformance tests share. They are written against the
// Win32 API as Windows declares it (WCHAR strings, WTEXT literals, WString
// for a WCHAR string of the test's own), so that they compile against the
// Windows headers too and can be run against the real system. Checks of the
// runtime's own extensions (the MvfxRt... calls) sit inside
// #if MVFX_TEST_RUNTIME_EXTENSIONS, which only a build against the platform
// runtime defines to 1.
#ifndef MVFX_TESTS_PLATFORM_CONFORMANCE_H
#define MVFX_TESTS_PLATFORM_CONFORMANCE_H

#include <string>
#include <string_view>

#include "mvfxrt/win32.h"

#if defined(_WIN32)
#define MVFX_TEST_RUNTIME_EXTENSIONS 0
#else
#define MVFX_TEST_RUNTIME_EXTENSIONS 1
#endif

// One statement that uses a runtime extension, inside a test of the Win32
// calls: kept against the runtime, left out against Windows.
#if MVFX_TEST_RUNTIME_EXTENSIONS
#define MVFX_RUNTIME_ONLY(...) __VA_ARGS__
#else
#define MVFX_RUNTIME_ONLY(...)
#endif

// Whether the tests run under Wine, whose ntdll has wine_get_version. Where
// Wine departs from Windows' documented behaviour, a test (or one check of
// it) is left out under Wine with the reason; docs/decisions.md lists them.
inline bool RunningUnderWine() {
#if defined(_WIN32)
  HMODULE h = GetModuleHandleW(L"ntdll.dll");
  return h != nullptr && GetProcAddress(h, "wine_get_version") != nullptr;
#else
  return false;
#endif
}
#define MVFX_SKIP_UNDER_WINE(why) \
  if (RunningUnderWine()) GTEST_SKIP() << "Wine departs from Windows here: " << why

// A WCHAR string: std::wstring on Windows, UTF-16 code units elsewhere.
using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

#endif  // MVFX_TESTS_PLATFORM_CONFORMANCE_H
