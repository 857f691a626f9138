// Registered window messages: one identifier per name whatever its letter
// case, in the range Windows gives them, the same from every thread, and the
// refusals of bad names and of a full table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "conformance.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/user.h"

namespace {

constexpr DWORD kUnset = 0xDEADBEEF;

TEST(RegisterWindowMessage, OneIdentifierPerNameWhateverItsCase) {
  UINT uId = RegisterWindowMessageW(WTEXT("NamesTest CamQuit Message"));
  EXPECT_GE(uId, 0xC000u);
  EXPECT_LE(uId, 0xFFFFu);
  for (const WCHAR* pszSame :
       {WTEXT("namestest camquit message"), WTEXT("NAMESTEST CAMQUIT MESSAGE"),
        WTEXT("NamesTest CamQuit Message")})
    EXPECT_EQ(RegisterWindowMessageW(pszSame), uId) << WString(pszSame).size();
  // Letters of the Latin-1 supplement fold too.
  EXPECT_EQ(RegisterWindowMessageW(WTEXT("NamesTest Caméra")),
            RegisterWindowMessageW(WTEXT("NAMESTEST CAMÉRA")));

  UINT uOther = RegisterWindowMessageW(WTEXT("NamesTest CamQuit Message2"));
  EXPECT_NE(uOther, 0u);
  EXPECT_NE(uOther, uId);

  UINT uFromThread = 0;
  std::thread([&] {
    uFromThread = RegisterWindowMessageW(WTEXT("namesTEST camQUIT message"));
  }).join();
  EXPECT_EQ(uFromThread, uId);
}

TEST(RegisterWindowMessage, RefusesNullEmptyAndOverlongNames) {
  const WString longest(255, WTEXT('n'));
  const WString tooLong(256, WTEXT('n'));
  const struct {
    const char* what;
    const WCHAR* pszName;
  } cases[] = {{"null", nullptr}, {"empty", WTEXT("")}, {"256 characters", tooLong.c_str()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUnset);
    EXPECT_EQ(RegisterWindowMessageW(c.pszName), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetLastError(kUnset);
  EXPECT_NE(RegisterWindowMessageW(longest.c_str()), 0u);
  EXPECT_EQ(GetLastError(), kUnset);
}

// Runs in a process of its own (the table never shrinks): fills the table and
// exits with 0 when every step behaved.
[[noreturn]] void FillTheTable() {
  UINT uFirst = RegisterWindowMessageW(WTEXT("FillTest 0"));
  UINT uLast = uFirst;
  std::set<UINT> ids{uFirst};
  for (unsigned i = 1;; ++i) {
    WString name = WTEXT("FillTest ");
    for (char ch : std::to_string(i)) name += static_cast<WCHAR>(ch);
    SetLastError(kUnset);
    UINT uId = RegisterWindowMessageW(name.c_str());
    if (uId == 0) {
      if (GetLastError() != static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) {
        std::fprintf(stderr, "error %u\n", static_cast<unsigned>(GetLastError()));
        std::exit(1);
      }
      break;
    }
    if (uId < 0xC000 || uId > 0xFFFF || !ids.insert(uId).second) {
      std::fprintf(stderr, "identifier %#x\n", uId);
      std::exit(2);
    }
    uLast = uId;
  }
  if (uLast != 0xFFFF) std::exit(3);
  // Names registered before the table filled keep their identifiers.
  if (RegisterWindowMessageW(WTEXT("FILLTEST 0")) != uFirst) std::exit(4);
  std::exit(0);
}

TEST(RegisterWindowMessageDeathTest, AFullTableRefusesNewNamesOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FillTheTable(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
