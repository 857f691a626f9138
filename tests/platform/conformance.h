// What the runtime's conformance tests share. They are written against the
// Win32 API as Windows declares it (WCHAR strings, WTEXT literals, WString
// for a WCHAR string of the test's own), so that they compile against the
// Windows headers too and can be run against the real system. Checks of the
// runtime's own extensions (the MvfxRt... calls) sit inside
// #if MVFX_TEST_RUNTIME_EXTENSIONS, which only a build against the platform
// runtime defines to 1.
#ifndef MVFX_TESTS_PLATFORM_CONFORMANCE_H
#define MVFX_TESTS_PLATFORM_CONFORMANCE_H

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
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
// Wine departs from Windows' documented behaviour, the one check that departs
// is marked with MVFX_TODO_WINE and the reason; docs/decisions.md lists them.
// A whole test is left out under Wine (MVFX_SKIP_UNDER_WINE) only where Wine
// cannot run it at all.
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

// Wine's habit for a known difference (its tests' todo_wine): the checks run
// on every system. Elsewhere they count as usual; under Wine they are
// expected to fail, and the failure is printed as a known difference, while
// checks that now pass under Wine fail the test, so that a Wine that changes
// shows up. The checks are EXPECT_* (an ASSERT_* would leave the block early).
#define MVFX_TODO_WINE(why, ...)                                                             \
  do {                                                                                       \
    if (!RunningUnderWine()) {                                                               \
      __VA_ARGS__;                                                                           \
    } else {                                                                                 \
      ::testing::TestPartResultArray mvfx_todo_results;                                      \
      {                                                                                      \
        ::testing::ScopedFakeTestPartResultReporter mvfx_todo_reporter(                      \
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,      \
            &mvfx_todo_results);                                                             \
        __VA_ARGS__;                                                                         \
      }                                                                                      \
      if (mvfx_todo_results.size() == 0)                                                     \
        ADD_FAILURE() << "passes under Wine now (" << why << "): remove its MVFX_TODO_WINE"; \
      else                                                                                   \
        std::printf("todo_wine %s:%d: %s\n", __FILE__, __LINE__, why);                       \
    }                                                                                        \
  } while (0)

// A WCHAR string: std::wstring on Windows, UTF-16 code units elsewhere.
using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

#endif  // MVFX_TESTS_PLATFORM_CONFORMANCE_H
