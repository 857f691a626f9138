// StrCmpIW, StrCmpNIW, StrStrIW and StrRStrIW: letters of every folded script
// meet their other case, other characters stay apart, null and empty strings
// are answered as documented, and the backward search finds the last
// occurrence that starts before its limit.
#include <gtest/gtest.h>

#include <string>

#include "mvfxrt/kernel.h"
#include "mvfxrt/shell.h"

namespace {

constexpr DWORD kUnset = 0xDEADBEEF;

int Sign(int i) { return (i > 0) - (i < 0); }

TEST(StrCmpIW, FoldsLettersOfEachScriptAndNothingElse) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    int iSign;
  } cases[] = {
      {u"Blur.DLL", u"blur.dll", 0},
      {u"Caméra", u"CAMÉRA", 0},  // Latin-1
      {u"\u00FF", u"\u0178", 0},  // y with diaeresis: its capital lies outside Latin-1
      {u"Łódź", u"ŁÓDŹ", 0},      // Latin Extended-A, both pair orders
      {u"ŽĄĽ", u"žąľ", 0},
      {u"Σοφία", u"ΣΟΦΊΑ", 0},    // Greek with an accented capital
      {u"λόγος", u"ΛΌΓΟΣ", 0},    // final sigma
      {u"Ёжик", u"ёЖИК", 0},      // Cyrillic, both halves
      {u"\u0463", u"\u0462", 0},  // historic Cyrillic pair
      {u"a", u"B", -1},           // order of the folded letters
      {u"abc", u"ABCD", -1},
      {u"", u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.a).size());
    SetLastError(kUnset);
    EXPECT_EQ(Sign(StrCmpIW(c.a, c.b)), c.iSign);
    EXPECT_EQ(Sign(StrCmpIW(c.b, c.a)), -c.iSign);
    EXPECT_EQ(GetLastError(), kUnset);
  }
}

TEST(StrCmpIW, KeepsOtherCharactersApart) {
  EXPECT_NE(StrCmpIW(u"i", u"\u0131"), 0);  // the dotless i is a letter of its own
  EXPECT_NE(StrCmpIW(u"Blur", u"Blurr"), 0);
}

TEST(StrCmpIW, NullSortsFirst) {
  EXPECT_EQ(StrCmpIW(nullptr, nullptr), 0);
  EXPECT_LT(StrCmpIW(nullptr, u""), 0);
  EXPECT_GT(StrCmpIW(u"", nullptr), 0);
}

TEST(StrCmpNIW, ComparesOnlyTheFirstCharacters) {
  EXPECT_EQ(StrCmpNIW(u"BLUR.dll", u"blur.xyz", 5), 0);
  EXPECT_NE(StrCmpNIW(u"BLUR.dll", u"blur.xyz", 6), 0);
  EXPECT_EQ(StrCmpNIW(u"ab", u"AB", 10), 0);  // ends at the terminators
  EXPECT_LT(StrCmpNIW(u"ab", u"ABC", 10), 0);
  EXPECT_EQ(StrCmpNIW(u"x", u"y", 0), 0);
}

TEST(StrStrIW, FindsTheFirstOccurrence) {
  const char16_t* psz = u"\\Registry\\User\\s\\REGISTRY\\USER";
  EXPECT_EQ(StrStrIW(psz, u"\\registry\\user"), psz);
  EXPECT_EQ(StrStrIW(psz, u"S\\reg"), psz + 15);
  EXPECT_EQ(StrStrIW(psz, u"machine"), nullptr);
  EXPECT_EQ(StrStrIW(u"ab", u"abc"), nullptr);  // the search text runs past the end
  EXPECT_EQ(StrStrIW(psz, u""), nullptr);
  EXPECT_EQ(StrStrIW(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrStrIW(psz, nullptr), nullptr);
}

TEST(StrRStrIW, FindsTheLastOccurrenceStartingBeforeTheLimit) {
  const char16_t* psz = u"Blur.dll.DLL";
  EXPECT_EQ(StrRStrIW(psz, nullptr, u".dll"), psz + 8);
  EXPECT_EQ(StrRStrIW(psz, psz + 8, u".dll"), psz + 4);
  // An occurrence that starts before the limit may run on past it.
  EXPECT_EQ(StrRStrIW(psz, psz + 9, u".dll"), psz + 8);
  EXPECT_EQ(StrRStrIW(psz, psz + 4, u".dll"), nullptr);
  EXPECT_EQ(StrRStrIW(psz, psz, u"b"), nullptr);
  EXPECT_EQ(StrRStrIW(u"Blur", nullptr, u".dll"), nullptr);
  EXPECT_EQ(StrRStrIW(u"Blur.dll", nullptr, u""), nullptr);
  EXPECT_EQ(StrRStrIW(nullptr, nullptr, u".dll"), nullptr);
  EXPECT_EQ(StrRStrIW(psz, nullptr, nullptr), nullptr);
}

}  // namespace
