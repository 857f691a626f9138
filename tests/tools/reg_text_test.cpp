// The .reg import and export called in-process: names and depths that the
// registry or the text cannot hold, an export whose output fails, every
// failed allocation of the registry calls and of an import, and a mutation
// fuzz of the importer.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../platform/registry_test_support.h"
#include "fixtures/fail_new.h"
#include "reg_io.h"

namespace mvfx::regtest {
namespace {

using namespace mvfx::tool::reg;

// Collects an export's text; refuses it after nAllowed pieces when set.
class StringSink : public RegTextSink {
 public:
  explicit StringSink(int nAllowed = -1) : nAllowed_(nAllowed) {}
  bool Write(std::u16string_view text) override {
    if (nAllowed_ == 0) return false;
    if (nAllowed_ > 0) --nAllowed_;
    text_ += text;
    return true;
  }
  const std::u16string& text() const { return text_; }

 private:
  int nAllowed_;
  std::u16string text_;
};

// Both hives as one .reg text: what "unchanged" is compared by, and a file
// that imports again.
std::string HiveText() {
  std::string all;
  for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    StringSink sink;
    std::string message;
    EXPECT_TRUE(ExportRegKey(hHive, hHive, u"", u"\n", sink, &message)) << message;
    std::string text = Narrow(sink.text());
    // One header for both: the second hive's text goes on after its blank line.
    all += all.empty() ? text : text.substr(text.find("\n\n") + 2);
  }
  return all;
}

void ClearHives() {
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), ERROR_SUCCESS);
}

std::string Utf16(std::u16string_view text) { return EncodeText(text, true); }

class RegTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY hKeep = Create(HKEY_LOCAL_MACHINE, u"Software\\Keep");
    ASSERT_EQ(SetDword(hKeep, u"v", 1), ERROR_SUCCESS);
    RegCloseKey(hKeep);
    hKeep = Create(HKEY_LOCAL_MACHINE, u"Software\\X");
    RegCloseKey(hKeep);
  }

  // Imports text in both encodings: each must be refused at nLine with the
  // fragment in its message, and change nothing.
  void ExpectRefused(const std::u16string& text, int nLine, const std::string& fragment) {
    std::string before = HiveText();
    for (bool bUtf16 : {false, true}) {
      SCOPED_TRACE(bUtf16 ? "UTF-16" : "UTF-8");
      std::string message;
      EXPECT_FALSE(ImportRegBytes(EncodeText(text, bUtf16), "f.reg", &message));
      EXPECT_NE(message.find("f.reg:" + std::to_string(nLine) + ": "), std::string::npos)
          << message;
      EXPECT_NE(message.find(fragment), std::string::npos) << message;
      EXPECT_NE(message.find("nothing was written"), std::string::npos) << message;
      EXPECT_EQ(HiveText(), before);
    }
  }

  RegistryFolder folder_;
};

const std::u16string kHeader = u"Windows Registry Editor Version 5.00\n";

TEST_F(RegTextTest, NamesThatTheRegistryCannotHoldAreRefused) {
  // Each file writes a good key first, which must not land either.
  const std::u16string kGood = u"[HKLM\\Software\\New]\n\"a\"=\"b\"\n";
  std::u16string nul(1, u'\0');
  std::u16string deep = u"[HKLM";
  for (int i = 0; i < MVFXRT_REG_MAX_KEY_DEPTH + 1; ++i) deep += u"\\k";
  deep += u"]\n";
  struct Case {
    const char* what;
    std::u16string line;
    const char* fragment;
  };
  const Case cases[] = {
      {"NUL inside a deleted path", u"[-HKLM\\Software" + nul + u"Old]\n", "U+0000"},
      {"NUL as the whole deleted path", u"[-HKLM\\" + nul + u"]\n", "U+0000"},
      {"NUL inside a created path", u"[HKLM\\Software\\X" + nul + u"Y\\Z]\n", "U+0000"},
      {"NUL inside a value name", u"\"a" + nul + u"b\"=\"first\"\n", "U+0000"},
      {"carriage return inside a key name", u"[HKLM\\Software\\A\rB]\n", "carriage return"},
      {"carriage return inside a value name", u"\"a\rb\"=dword:1\n", "carriage return"},
      {"path of 513 levels", deep, "deeper than 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(kHeader + kGood + c.line, 4, c.fragment);
  }
}

TEST_F(RegTextTest, PathOf512LevelsImportsExportsAndImportsAgain) {
  std::u16string path = u"Software\\Deep";
  for (int i = 2; i < MVFXRT_REG_MAX_KEY_DEPTH; ++i) path += u"\\k";
  std::u16string text = kHeader + u"[HKLM\\" + path + u"]\n\"v\"=dword:7\n";
  std::string message;
  ASSERT_TRUE(ImportRegBytes(Narrow(text), "deep.reg", &message)) << message;
  std::string exported = HiveText();
  ASSERT_NE(exported.find("\"v\"=dword:00000007"), std::string::npos);

  // The runtime refuses one level more with the registry's own error.
  HKEY hDeep = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &hDeep), ERROR_SUCCESS);
  HKEY hMore = reinterpret_cast<HKEY>(0x1);
  EXPECT_EQ(
      RegCreateKeyExW(hDeep, u"more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hMore, nullptr),
      ERROR_INVALID_PARAMETER);
  EXPECT_EQ(hMore, nullptr);
  RegCloseKey(hDeep);

  ClearHives();
  ASSERT_TRUE(ImportRegBytes(Utf16(Widen(exported)), "again.reg", &message)) << message;
  EXPECT_EQ(HiveText(), exported);
}

TEST_F(RegTextTest, ExportStopsWhenItsOutputFails) {
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, u"Software\\Keep\\Sub");
  RegCloseKey(hKey);
  // Refused at the header, the first key line, and a line in the middle.
  for (int nAllowed : {0, 1, 5}) {
    SCOPED_TRACE(nAllowed);
    StringSink sink(nAllowed);
    std::string message;
    EXPECT_FALSE(ExportRegKey(HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE, u"", u"\n", sink, &message));
    EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
  }
  // A stream that cannot take the text: the sink says so.
  std::FILE* pFull = std::fopen("/dev/full", "wb");
  ASSERT_NE(pFull, nullptr);
  std::setvbuf(pFull, nullptr, _IONBF, 0);
  StreamSink full(pFull, true);
  EXPECT_FALSE(full.Write(u"text"));
  std::fclose(pFull);
}

// ---- every failed allocation --------------------------------------------

// Runs op with the n-th operator new failing, for n = 1, 2, ... until op
// runs out without reaching the failure. After each failed run, check()
// sees op's result.
// Returns how many allocations failed in turn.
unsigned ForEveryAllocation(const std::function<LONG()>& op,
                            const std::function<void(LONG)>& check) {
  for (unsigned n = 1; n < 20000; ++n) {
    mvfx::testing::FailNthNew(n);
    LONG l = op();
    bool bReached = !mvfx::testing::NewFailurePending();
    mvfx::testing::FailNthNew(0);
    if (!bReached) {
      EXPECT_EQ(l, ERROR_SUCCESS) << "with no failure";
      return n - 1;
    }
    SCOPED_TRACE(n);
    check(l);
  }
  ADD_FAILURE() << "the operation never ran to its end";
  return 0;
}

TEST_F(RegTextTest, EveryFailedAllocationOfARegistryCallChangesNothing) {
  const std::string before = HiveText();
  BYTE abData[64];
  DWORD cb, dwType, cch;
  WCHAR szName[300];
  HKEY hKeep = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Keep", KEY_ALL_ACCESS, &hKeep), ERROR_SUCCESS);
  struct Case {
    const char* what;
    bool bWrites;  // undo after a run that succeeds
    std::function<LONG()> op;
  };
  const DWORD dw = 9;
  const std::vector<Case> cases = {
      {"create three levels", true,
       [] {
         HKEY h = nullptr;
         LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\A\\B\\C", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &h, nullptr);
         if (l == ERROR_SUCCESS) RegCloseKey(h);
         return l;
       }},
      {"set a value", true,
       [&] { return RegSetValueExW(hKeep, u"new", 0, REG_DWORD, (const BYTE*)&dw, 4); }},
      {"delete a value", true, [&] { return RegDeleteValueW(hKeep, u"v"); }},
      {"delete a tree", true, [] { return RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"); }},
      {"open", false,
       [] {
         HKEY h = nullptr;
         LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Keep", 0, KEY_READ, &h);
         if (l == ERROR_SUCCESS) RegCloseKey(h);
         return l;
       }},
      {"query a value", false,
       [&] {
         cb = sizeof abData;
         return RegQueryValueExW(hKeep, u"v", nullptr, &dwType, abData, &cb);
       }},
      {"enumerate values", false,
       [&] {
         cch = 300, cb = sizeof abData;
         return RegEnumValueW(hKeep, 0, szName, &cch, nullptr, &dwType, abData, &cb);
       }},
      {"enumerate keys", false,
       [&] {
         cch = 300;
         return RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, szName, &cch, nullptr, nullptr, nullptr,
                              nullptr);
       }},
      {"key information", false,
       [&] {
         return RegQueryInfoKeyW(hKeep, nullptr, nullptr, nullptr, &cb, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
       }},
      {"key name", false,
       [&] {
         cch = 300;
         return MvfxRtRegQueryKeyName(hKeep, szName, &cch);
       }},
      {"transaction", true,
       [] {
         LONG l = MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE);
         if (l == ERROR_SUCCESS) l = MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE);
         return l;
       }},
  };
  unsigned nFailed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nFailed += ForEveryAllocation(c.op, [&](LONG l) {
      if (l == ERROR_SUCCESS) {
        // The failure hit an allocation whose failure the call absorbs.
        if (c.bWrites) return;
      } else {
        EXPECT_EQ(l, ERROR_NOT_ENOUGH_MEMORY);
      }
      EXPECT_EQ(HiveText(), before);
    });
    if (c.bWrites) {
      // Back to the state before for the next case.
      ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
      RegCloseKey(hKeep);
      SetUp();
      ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Keep", KEY_ALL_ACCESS, &hKeep), ERROR_SUCCESS);
      ASSERT_EQ(HiveText(), before);
    }
  }
  RegCloseKey(hKeep);
  EXPECT_GT(nFailed, std::size(cases)) << "the hook reaches the registry's allocations";
}

const char* const kSeedText =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "; a comment\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Focus]\n"
    "\"PlugInRegInfo\"=hex:24,06,00,00,01,00,00,00,02,00,00,00,4d,00,76,00,41,00,\\\n"
    "  46,00,2e,00,64,00,6c,00,6c,00,00,00\n"
    "@=\"default with \\\"quotes\\\" and \\\\ backslash\"\n"
    "\"Count\"=dword:0000000a\n"
    "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
    "\"Nothing\"=hex(0):\n"
    "\n"
    "[-HKLM\\Software\\X]\n"
    "[HKLM\\Software\\Keep]\n"
    "\"v\"=-\n"
    "[HKCU\\Software\\Morvanta Tech]\n"
    "\"User\"=\"yes\"\n";

TEST_F(RegTextTest, EveryFailedAllocationOfAnImportWritesNothing) {
  const std::string before = HiveText();
  unsigned nFailed = ForEveryAllocation(
      [] {
        std::string message;
        return ImportRegBytes(kSeedText, "seed.reg", &message) ? ERROR_SUCCESS
                                                               : ERROR_NOT_ENOUGH_MEMORY;
      },
      [&](LONG l) {
        if (l != ERROR_SUCCESS) {
          EXPECT_EQ(HiveText(), before);
          return;
        }
        // A failure that the import absorbed: every change landed.
        EXPECT_NE(HiveText(), before);
        ClearHives();
        SetUp();
      });
  EXPECT_GT(nFailed, 50u);
  EXPECT_NE(HiveText().find("\"User\"=\"yes\""), std::string::npos);
}

// ---- mutation fuzz --------------------------------------------------------

// One mutation of a text: a character changed, inserted (often one that the
// format gives a meaning to) or removed, or a stretch repeated or dropped.
std::u16string Mutate(std::u16string text, std::mt19937& random) {
  static const char16_t kSpecial[] = {u'\0', u'\r', u'\n', u'\\', u'"', u'[', u']', u'=',   u',',
                                      u'-',  u'@',  u':',  u';',  u'(', u')', u' ', u'\xE9'};
  const int nEdits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < nEdits; ++e) {
    size_t at = text.empty() ? 0 : random() % text.size();
    char16_t c = random() % 2 ? kSpecial[random() % std::size(kSpecial)]
                              : static_cast<char16_t>(0x20 + random() % 0x60);
    switch (random() % 6) {
      case 0:
        if (!text.empty()) text[at] = c;
        break;
      case 1:
        text.insert(text.begin() + at, c);
        break;
      case 2:
        if (!text.empty()) text.erase(at, 1);
        break;
      case 3: {
        size_t n = std::min<size_t>(text.size() - at, 1 + random() % 40);
        text.insert(at, text.substr(at, n));
        break;
      }
      case 4:
        text.erase(at, std::min<size_t>(text.size() - at, 1 + random() % 40));
        break;
      default:
        text.insert(at, std::u16string(1 + random() % 300, random() % 2 ? u'\\' : u'k'));
        break;
    }
  }
  return text;
}

TEST_F(RegTextTest, MutatedFilesAreRefusedWithoutChangeOrRoundTrip) {
  std::string deepSeed = "Windows Registry Editor Version 5.00\n[HKCU";
  for (int i = 0; i < 30; ++i) deepSeed += "\\d";
  deepSeed += "]\n\"x\"=hex(7):61,00,00,00\n";
  const std::u16string seeds[] = {
      Widen(kSeedText),
      Widen("Windows Registry Editor Version 5.00\n[HKCU\\Software\\A\\B]\n\"n\"=dword:1\n"
            "\"s\"=\"t\"\n[-HKCU\\Software\\A\\B]\n"),
      Widen(deepSeed),
  };
  std::mt19937 random(20261231);
  int nAccepted = 0, nRefused = 0;
  ClearHives();
  std::string before = HiveText();  // what the hives hold between files
  for (int i = 0; i < 2000; ++i) {
    SCOPED_TRACE(i);
    if (i % 10 == 0) {  // the hives stay small, so that every file is quick
      ClearHives();
      before = HiveText();
    }
    std::u16string text = Mutate(seeds[i % std::size(seeds)], random);
    bool bUtf16 = (i / 3) % 2 == 1;
    std::string bytes = EncodeText(text, bUtf16);
    if (random() % 16 == 0 && !bytes.empty()) bytes.erase(random() % bytes.size(), 1);  // raw bytes
    std::string message;
    if (!ImportRegBytes(bytes, "m.reg", &message)) {
      ++nRefused;
      ASSERT_EQ(HiveText(), before) << "refused: " << message;
      continue;
    }
    ++nAccepted;
    // What the hives hold now exports, and that text imported into empty
    // hives gives the same text again.
    std::string after = HiveText();
    ClearHives();
    ASSERT_TRUE(ImportRegBytes(Utf16(Widen(after)), "again.reg", &message)) << message;
    before = HiveText();
    ASSERT_EQ(before, after);
  }
  // The fuzz reached both outcomes.
  EXPECT_GT(nAccepted, 100) << nRefused << " refused";
  EXPECT_GT(nRefused, 100) << nAccepted << " accepted";
  std::printf("%d files accepted, %d refused\n", nAccepted, nRefused);
}

}  // namespace
}  // namespace mvfx::regtest
