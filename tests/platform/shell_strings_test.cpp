// StrCmpIW, StrCmpNIW, StrStrIW and StrRStrIW: letters of every folded script
// meet their other case, other characters stay apart, null and empty strings
// are answered as documented, and the backward search finds the last
// occurrence that starts before its limit.
#include <gtest/gtest.h>

#include <string>

#include "conformance.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/shell.h"

namespace {

constexpr DWORD kUnset = 0xDEADBEEF;

int Sign(int i) { return (i > 0) - (i < 0); }

TEST(StrCmpIW, FoldsLettersOfEachScriptAndNothingElse) {
  const struct {
    const WCHAR* a;
    const WCHAR* b;
    int iSign;
  } cases[] = {
      {WTEXT("Blur.DLL"), WTEXT("blur.dll"), 0},
      {WTEXT("Caméra"), WTEXT("CAMÉRA"), 0},  // Latin-1
      {WTEXT("\u00FF"), WTEXT("\u0178"), 0},  // y with diaeresis: its capital lies outside Latin-1
      {WTEXT("Łódź"), WTEXT("ŁÓDŹ"), 0},      // Latin Extended-A, both pair orders
      {WTEXT("ŽĄĽ"), WTEXT("žąľ"), 0},
      {WTEXT("Σοφία"), WTEXT("ΣΟΦΊΑ"), 0},    // Greek with an accented capital
      {WTEXT("λόγος"), WTEXT("ΛΌΓΟΣ"), 0},    // final sigma
      {WTEXT("Ёжик"), WTEXT("ёЖИК"), 0},      // Cyrillic, both halves
      {WTEXT("\u0463"), WTEXT("\u0462"), 0},  // historic Cyrillic pair
      {WTEXT("a"), WTEXT("B"), -1},           // order of the folded letters
      {WTEXT("abc"), WTEXT("ABCD"), -1},
      {WTEXT(""), WTEXT(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WString(c.a).size());
    SetLastError(kUnset);
    EXPECT_EQ(Sign(StrCmpIW(c.a, c.b)), c.iSign);
    EXPECT_EQ(Sign(StrCmpIW(c.b, c.a)), -c.iSign);
    EXPECT_EQ(GetLastError(), kUnset);
  }
}

TEST(StrCmpIW, KeepsOtherCharactersApart) {
  EXPECT_NE(StrCmpIW(WTEXT("i"), WTEXT("\u0131")), 0);  // the dotless i is a letter of its own
  EXPECT_NE(StrCmpIW(WTEXT("Blur"), WTEXT("Blurr")), 0);
}

TEST(StrCmpIW, NullSortsFirst) {
  EXPECT_EQ(StrCmpIW(nullptr, nullptr), 0);
  EXPECT_LT(StrCmpIW(nullptr, WTEXT("")), 0);
  EXPECT_GT(StrCmpIW(WTEXT(""), nullptr), 0);
}

TEST(StrCmpNIW, ComparesOnlyTheFirstCharacters) {
  EXPECT_EQ(StrCmpNIW(WTEXT("BLUR.dll"), WTEXT("blur.xyz"), 5), 0);
  EXPECT_NE(StrCmpNIW(WTEXT("BLUR.dll"), WTEXT("blur.xyz"), 6), 0);
  // The comparison ends at the terminators.
  MVFX_TODO_WINE("it compares past the terminators",
                 EXPECT_EQ(StrCmpNIW(WTEXT("ab"), WTEXT("AB"), 10), 0);
                 EXPECT_LT(StrCmpNIW(WTEXT("ab"), WTEXT("ABC"), 10), 0));
  EXPECT_EQ(StrCmpNIW(WTEXT("x"), WTEXT("y"), 0), 0);
}

TEST(StrStrIW, FindsTheFirstOccurrence) {
  const WCHAR* psz = WTEXT("\\Registry\\User\\s\\REGISTRY\\USER");
  EXPECT_EQ(StrStrIW(psz, WTEXT("\\registry\\user")), psz);
  EXPECT_EQ(StrStrIW(psz, WTEXT("S\\reg")), psz + 15);
  EXPECT_EQ(StrStrIW(psz, WTEXT("machine")), nullptr);
  EXPECT_EQ(StrStrIW(WTEXT("ab"), WTEXT("abc")), nullptr);  // the search text runs past the end
  EXPECT_EQ(StrStrIW(psz, WTEXT("")), nullptr);
  EXPECT_EQ(StrStrIW(nullptr, WTEXT("a")), nullptr);
  EXPECT_EQ(StrStrIW(psz, nullptr), nullptr);
}

TEST(StrRStrIW, FindsTheLastOccurrenceStartingBeforeTheLimit) {
  const WCHAR* psz = WTEXT("Blur.dll.DLL");
  EXPECT_EQ(StrRStrIW(psz, nullptr, WTEXT(".dll")), psz + 8);
  EXPECT_EQ(StrRStrIW(psz, psz + 8, WTEXT(".dll")), psz + 4);
  // An occurrence that starts before the limit may run on past it.
  EXPECT_EQ(StrRStrIW(psz, psz + 9, WTEXT(".dll")), psz + 8);
  EXPECT_EQ(StrRStrIW(psz, psz + 4, WTEXT(".dll")), nullptr);
  EXPECT_EQ(StrRStrIW(psz, psz, WTEXT("b")), nullptr);
  EXPECT_EQ(StrRStrIW(WTEXT("Blur"), nullptr, WTEXT(".dll")), nullptr);
  EXPECT_EQ(StrRStrIW(WTEXT("Blur.dll"), nullptr, WTEXT("")), nullptr);
  EXPECT_EQ(StrRStrIW(nullptr, nullptr, WTEXT(".dll")), nullptr);
  EXPECT_EQ(StrRStrIW(psz, nullptr, nullptr), nullptr);
}

}  // namespace
