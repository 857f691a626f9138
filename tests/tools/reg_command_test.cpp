// `mvfx reg` end to end: the command runs as its own process on a hive folder
// of the test, and the test reads the result through the registry calls.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/run_command.h"
#include "platform/registry_test_support.h"

namespace mvfx::regtest {
namespace {

using RunResult = mvfx::testing::CommandResult;

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf16WithBom(const std::string& ascii) {
  std::string out("\xFF\xFE", 2);
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

class RegCommandTest : public ::testing::Test {
 protected:
  // Runs mvfx with the arguments on the test's hive folder.
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{MVFX_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return mvfx::testing::RunCommand(argv);
  }

  std::string Path(const std::string& name) const { return folder_.dir() + "/" + name; }

  RegistryFolder folder_;
};

// Every kind of line the format has, in UTF-8.
const char* const kSample =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "; a comment, then keys of both hives\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Focus]\n"
    "\"PlugInRegInfo\"=hex:24,06,00,00,01,00,00,00,02,00,00,00,4d,00,76,00,41,00,\\\n"
    "  46,00,2e,00,64,00,6c,00,6c,00,00,00\n"
    "@=\"default with \\\"quotes\\\" and \\\\ backslash\"\n"
    "\"Count\"=dword:0000000a\n"
    "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
    "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"Big\"=hex(b):01,02,03,04,05,06,07,08\n"
    "\"Nothing\"=hex(0):\n"
    "\"Caf\xC3\xA9 \xE6\x97\xA5\"=\"\xC3\xA9t\xC3\xA9\"\n"
    "   \"Indented\" = \"spaces around =\"\n"
    "\n"
    "[HKCU\\Software\\Morvanta Tech]\n"
    "\"User\"=\"yes\"\n";

TEST_F(RegCommandTest, ImportReadsEveryKindOfLine) {
  WriteFile(Path("sample.reg"), kSample);
  RunResult r = Run({"reg", "import", Path("sample.reg")});
  ASSERT_EQ(r.nExit, 0) << r.err;

  HKEY hKey = nullptr;
  ASSERT_EQ(
      Open(HKEY_LOCAL_MACHINE, u"Software\\Morvanta Tech\\Cam\\PlugIns\\Focus", KEY_READ, &hKey),
      ERROR_SUCCESS);
  DWORD dwType = 0;
  std::vector<BYTE> info = Query(hKey, u"PlugInRegInfo", &dwType);
  EXPECT_EQ(dwType, REG_BINARY);
  ASSERT_EQ(info.size(), 30u) << "the continuation line belongs to the value";
  EXPECT_EQ(info[0], 0x24);
  EXPECT_EQ(info[29], 0);
  std::u16string def(u"default with \"quotes\" and \\ backslash");
  std::vector<BYTE> defData = Query(hKey, nullptr, &dwType);
  EXPECT_EQ(dwType, REG_SZ);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(defData.data()), defData.size() / 2),
            def + u'\0');
  EXPECT_EQ(Query(hKey, u"Count", &dwType), (std::vector<BYTE>{10, 0, 0, 0}));
  EXPECT_EQ(dwType, REG_DWORD);
  Query(hKey, u"Path", &dwType);
  EXPECT_EQ(dwType, REG_EXPAND_SZ);
  Query(hKey, u"List", &dwType);
  EXPECT_EQ(dwType, REG_MULTI_SZ);
  EXPECT_EQ(Query(hKey, u"Big", &dwType), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(dwType, REG_QWORD);
  DWORD cb = 99;
  EXPECT_EQ(RegQueryValueExW(hKey, u"Nothing", nullptr, &dwType, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(dwType, REG_NONE);
  EXPECT_EQ(Query(hKey, u"caf\u00c9 \u65e5").size(), 8u) << "UTF-8 names and text";
  EXPECT_FALSE(Query(hKey, u"Indented").empty());
  RegCloseKey(hKey);
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Morvanta Tech", KEY_READ, &hKey), ERROR_SUCCESS);
  EXPECT_FALSE(Query(hKey, u"User").empty());
  RegCloseKey(hKey);

  RunResult q = Run({"reg", "query", "hklm\\software\\morvanta tech\\cam\\plugins"});
  ASSERT_EQ(q.nExit, 0) << q.err;
  EXPECT_EQ(q.out,
            "HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Morvanta Tech\\Cam\\PlugIns\\Focus\n");
  q = Run({"reg", "query", "HKLM\\Software\\Morvanta Tech\\Cam\\PlugIns\\Focus"});
  EXPECT_NE(q.out.find("    Count    REG_DWORD    0xa (10)\n"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("    (Default)    REG_SZ    default with \"quotes\""), std::string::npos);
}

TEST_F(RegCommandTest, ExportThenImportRoundTripsInEveryEncoding) {
  WriteFile(Path("sample.reg"), kSample);
  ASSERT_EQ(Run({"reg", "import", Path("sample.reg")}).nExit, 0);
  // Values the text form cannot carry as a quoted string go out as hex(1).
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, u"Software\\Odd");
  const BYTE abOdd[] = {'a', 0, '\n', 0, 'b', 0};  // line break, no terminator
  ASSERT_EQ(RegSetValueExW(hKey, u"odd", 0, REG_SZ, abOdd, sizeof abOdd), ERROR_SUCCESS);
  std::vector<BYTE> big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(RegSetValueExW(hKey, u"big", 0, REG_BINARY, big.data(), 3000), ERROR_SUCCESS);
  RegCloseKey(hKey);

  RunResult first = Run({"reg", "export", "HKLM"});
  ASSERT_EQ(first.nExit, 0) << first.err;
  ASSERT_EQ(Run({"reg", "export", "HKLM", Path("utf16.reg")}).nExit, 0);
  ASSERT_EQ(Run({"reg", "export", "HKLM", Path("utf8.reg"), "--utf8"}).nExit, 0);
  std::string utf16 = ReadFile(Path("utf16.reg"));
  ASSERT_GE(utf16.size(), 2u);
  EXPECT_EQ(utf16.substr(0, 2), "\xFF\xFE") << "files are UTF-16LE with a byte order mark";
  EXPECT_NE(ReadFile(Path("utf8.reg")).find("\r\n"), std::string::npos)
      << "files end lines in CRLF";

  for (const char* file : {"utf16.reg", "utf8.reg"}) {
    SCOPED_TRACE(file);
    RegistryFolder fresh;
    RunResult r = Run({"reg", "import", folder_.dir() + "/" + file});
    ASSERT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(Run({"reg", "export", "HKLM"}).out, first.out);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Odd", KEY_READ, &hKey), ERROR_SUCCESS);
    EXPECT_EQ(Query(hKey, u"odd"), std::vector<BYTE>(abOdd, abOdd + sizeof abOdd));
    EXPECT_EQ(Query(hKey, u"big"), big);
    RegCloseKey(hKey);
  }
}

TEST_F(RegCommandTest, DeletionLinesRemoveKeysAndValues) {
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, u"Software\\Gone\\Deep\\Deeper");
  RegCloseKey(hKey);
  hKey = Create(HKEY_LOCAL_MACHINE, u"Software\\Stays");
  ASSERT_EQ(SetDword(hKey, u"drop", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(hKey, u"keep", 2), ERROR_SUCCESS);
  WriteFile(Path("delete.reg"), Utf16WithBom(Crlf("Windows Registry Editor Version 5.00\n\n"
                                                  "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\n"
                                                  "[-HKEY_LOCAL_MACHINE\\Software\\NeverWas]\n"
                                                  "[HKEY_LOCAL_MACHINE\\Software\\Stays]\n"
                                                  "\"drop\"=-\n"
                                                  "\"never-was\"=-\n")));
  RunResult r = Run({"reg", "import", Path("delete.reg")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  HKEY hGone = nullptr;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Gone", KEY_READ, &hGone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(hKey), std::vector<std::u16string>{u"keep"});
  RegCloseKey(hKey);
}

TEST_F(RegCommandTest, MalformedFilesAreRefusedWithTheirLineAndChangeNothing) {
  const std::string kHeader = "Windows Registry Editor Version 5.00\n";
  // Each file writes something valid before its fault, which must not land.
  const std::string kGood = "[HKLM\\Software\\New]\n\"a\"=\"b\"\n";
  struct Case {
    const char* what;
    std::string text;
    int nLine;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"bad header", "REGEDIT5\n" + kGood, 1, "first line"},
      {"empty file", "", 1, "first line"},
      {"big-endian UTF-16", "\xFE\xFF", 1, "big-endian"},
      {"bad hex byte", kHeader + kGood + "\"x\"=hex:01,zz,03\n", 4, "bad hex byte \"zz\""},
      {"hex without commas", kHeader + kGood + "\"x\"=hex:0102\n", 4, "bad hex byte"},
      {"bad byte on a continuation line", kHeader + kGood + "\"x\"=hex:01,\\\n  0g\n", 5,
       "bad hex byte"},
      {"continuation at the end", kHeader + kGood + "\"x\"=hex:01,\\\n", 4, "end of the file"},
      {"unterminated string", kHeader + kGood + "\"x\"=\"abc\n", 4, "unterminated string"},
      {"unterminated name", kHeader + kGood + "\"x=\"abc\"\n", 4, "="},
      {"unknown escape", kHeader + kGood + "\"x\"=\"a\\nb\"\n", 4, "unknown escape"},
      {"value before any key", kHeader + "\"x\"=\"y\"\n" + kGood, 2, "before any [key]"},
      {"value under a deleted key", kHeader + kGood + "[-HKLM\\Software\\Old]\n\"x\"=-\n", 5,
       "being deleted"},
      {"unknown hive", kHeader + kGood + "[HKEY_CLASSES_ROOT\\x]\n", 4, "unknown hive"},
      {"key line without ]", kHeader + kGood + "[HKLM\\Software\\x\n", 4, "closing ]"},
      {"key name of 256 characters", kHeader + kGood + "[HKLM\\" + std::string(256, 'k') + "]\n", 4,
       "255"},
      {"empty key name", kHeader + kGood + "[HKLM\\a\\\\b]\n", 4, "empty key name"},
      {"deleting a hive", kHeader + kGood + "[-HKCU]\n", 4, "root"},
      {"dword of nine digits", kHeader + kGood + "\"x\"=dword:000000001\n", 4, "dword:"},
      {"dword not hex", kHeader + kGood + "\"x\"=dword:12g\n", 4, "dword:"},
      {"unknown data", kHeader + kGood + "\"x\"=qword:1\n", 4, "unknown value data"},
      {"missing =", kHeader + kGood + "\"x\" \"y\"\n", 4, "expected ="},
      {"text after a string", kHeader + kGood + "\"x\"=\"y\" z\n", 4, "after the closing quote"},
      {"bad type of hex(N)", kHeader + kGood + "\"x\"=hex(q):00\n", 4, "hex(N)"},
      {"stray text", kHeader + kGood + "nonsense\n", 4, "expected a [key] line"},
      {"NUL in a deleted key's name", kHeader + kGood + std::string("[-HKLM\\\0]\n", 9), 4,
       "U+0000"},
      {"NUL in a value name", kHeader + kGood + std::string("\"a\0b\"=\"first\"\n", 15), 4,
       "U+0000"},
      {"carriage return in a key name", kHeader + kGood + "[HKLM\\Software\\A\rB]\n", 4,
       "carriage return"},
      {"path of 513 levels",
       kHeader + kGood + "[HKLM" +
           [] {
             std::string deep;
             for (int i = 0; i < 513; ++i) deep += "\\k";
             return deep;
           }() +
           "]\n",
       4, "deeper than 512"},
  };
  HKEY hKeep = Create(HKEY_LOCAL_MACHINE, u"Software\\Keep");
  ASSERT_EQ(SetDword(hKeep, u"v", 1), ERROR_SUCCESS);
  std::string before = Run({"reg", "export", "HKLM"}).out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = Path("bad.reg");
    WriteFile(file, c.text);
    RunResult r = Run({"reg", "import", file});
    EXPECT_EQ(r.nExit, 1);
    std::string where = file + ":" + std::to_string(c.nLine) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    EXPECT_EQ(Run({"reg", "export", "HKLM"}).out, before) << "nothing was written";
  }
  RegCloseKey(hKeep);
}

TEST_F(RegCommandTest, KeyArgumentsAreChecked) {
  RunResult r = Run({"reg", "query", "HKLM\\Software\\Missing"});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find("HKLM\\Software\\Missing: not found"), std::string::npos) << r.err;
  r = Run({"reg", "export", "HKEY_USERS\\x"});
  EXPECT_EQ(r.nExit, 2);
  EXPECT_NE(r.err.find("unknown hive"), std::string::npos) << r.err;
  r = Run({"reg", "import", Path("no-such-file.reg")});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;

  // A name with a line break has no .reg form: export refuses it whole.
  HKEY hKey = Create(HKEY_LOCAL_MACHINE, u"Software\\Odd");
  ASSERT_EQ(SetDword(hKey, u"two\nlines", 1), ERROR_SUCCESS);
  RegCloseKey(hKey);
  r = Run({"reg", "export", "HKLM\\Software"});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("line break"), std::string::npos) << r.err;
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Odd"), ERROR_SUCCESS);

  // Output that cannot be written ends the export with a message and exit 1.
  r = Run({"reg", "export", "HKLM", "/dev/full"});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

TEST_F(RegCommandTest, WrongCommandLinesExitTwoWithTheProblemOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> fragments;  // each expected on standard error
  };
  const std::vector<Case> cases = {
      {{"reg", "bogus"},
       {"mvfx reg: unknown command 'bogus'", "import, export, query, where", "mvfx reg --help"}},
      {{"reg", "qurey", "HKLM"}, {"unknown command 'qurey'", "Did you mean 'mvfx reg query'?"}},
      {{"bogus"}, {"mvfx: unknown command 'bogus'", "reg, plugins"}},
      {{"reg"}, {"mvfx reg: a command is required", "import, export, query, where"}},
      {{"reg", "query"}, {"KEY is required"}},
      {{"reg", "query", "HKLM", "--nope"}, {"--nope"}},
      {{"reg", "query", "HKLM/Software/Morvanta Tech"},
       {"unknown hive", "registry paths use backslashes: 'HKLM\\Software\\Morvanta Tech'"}},
      {{"reg", "export", "HKEY_USERS\\x"}, {"unknown hive"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.nExit, 2);
    for (const char* f : c.fragments) EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Help is no error.
  RunResult r = Run({"reg", "--help"});
  EXPECT_EQ(r.nExit, 0);
  EXPECT_NE(r.out.find("where"), std::string::npos);
}

TEST_F(RegCommandTest, HelpNamesTheEnvironmentAndWhereShowsTheFiles) {
  RunResult help = Run({"--help"});
  EXPECT_EQ(help.nExit, 0);
  // Every variable that changes what mvfx or the library does, and every
  // command with its group.
  for (const char* name :
       {"MVFX_REGISTRY_DIR",   "XDG_DATA_HOME",       "MVFX_MODULE_PATH",    "MVFX_APPDATA",
        "MVFX_COMMON_APPDATA", "MVFX_TIMING",         "MVFX_DEBUG",          "EIX_MAX_LEVEL",
        "mvfx reg import",     "mvfx reg export",     "mvfx reg query",      "mvfx reg where",
        "mvfx plugins add",    "mvfx plugins remove", "mvfx plugins list",   "mvfx plugins check",
        "mvfx cameras add",    "mvfx cameras list",   "mvfx cameras remove", "mvfx run "})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  EXPECT_EQ(Run({"reg", "where", "--help"}).out.find("Every command:"), std::string::npos)
      << "the list is the top-level help's";

  RunResult r = Run({"reg", "where"});
  EXPECT_EQ(r.nExit, 0) << r.err;
  EXPECT_NE(r.out.find("HKEY_LOCAL_MACHINE   " + Path("machine.db") + " (not created yet)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("HKEY_CURRENT_USER    " + Path("user.db")), std::string::npos) << r.out;
  ASSERT_EQ(Run({"plugins", "add", "--product", "Cam", "--id", "1", "--lib", "A.dll"}).nExit, 0);
  r = Run({"reg", "where"});
  EXPECT_NE(r.out.find("HKEY_LOCAL_MACHINE   " + Path("machine.db") + "\n"), std::string::npos)
      << r.out;
}

TEST_F(RegCommandTest, CommandsThatReadCreateNoHive) {
  for (const std::string& dir : {Path("missing"), Path("empty")}) {
    SCOPED_TRACE(dir);
    if (dir == Path("empty")) std::filesystem::create_directory(dir);
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), MVFX_TOOL);
      return mvfx::testing::RunCommand(args, {"MVFX_REGISTRY_DIR=" + dir});
    };
    RunResult r = run({"reg", "query", "HKLM\\Software"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.err.find("not found (the machine hive " + dir + "/machine.db does not exist yet)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(run({"reg", "export", "HKCU"}).nExit, 1);
    EXPECT_EQ(run({"reg", "where"}).nExit, 0);
    EXPECT_EQ(run({"plugins", "list", "--product", "Cam"}).nExit, 0);
    if (dir == Path("missing")) {
      EXPECT_FALSE(std::filesystem::exists(dir));
    } else {
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
  }
}

TEST_F(RegCommandTest, UnreadableFilesAndHivesAreNamedWithTheReason) {
  RunResult r = Run({"reg", "import", Path("no-such-file.reg")});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find(Path("no-such-file.reg") + ": cannot be read: No such file or directory"),
            std::string::npos)
      << r.err;
  r = Run({"reg", "import", folder_.dir()});  // a folder
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find("cannot be read: Is a directory"), std::string::npos) << r.err;

  // A hive file that is no database.
  std::string dir = Path("corrupt");
  std::filesystem::create_directory(dir);
  WriteFile(dir + "/machine.db", std::string(4096, 'x'));
  for (std::vector<std::string> args : {std::vector<std::string>{"reg", "query", "HKLM"},
                                        {"plugins", "list", "--product", "Cam"}}) {
    SCOPED_TRACE(args[0]);
    args.insert(args.begin(), MVFX_TOOL);
    r = mvfx::testing::RunCommand(args, {"MVFX_REGISTRY_DIR=" + dir});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.err.find("the machine hive " + dir + "/machine.db is not a registry database"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(RegCommandTest, Regedit4FilesImportAsTheRegistryEditorReadsThem) {
  // Windows-1252 text ("Caf\xE9"), an expandable string as 8-bit hex, a
  // multi-string, a dword and a deletion.
  std::string text =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Old\\Caf\xE9]\r\n"
      "\"Name\"=\"Men\xFC\"\r\n"
      "\"Path\"=hex(2):25,41,\\\r\n"
      "  25,00\r\n"
      "\"List\"=hex(7):61,00,62,00,00\r\n"
      "\"Count\"=dword:00000002\r\n"
      "\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n";
  HKEY hGone = Create(HKEY_LOCAL_MACHINE, u"Software\\Gone");
  RegCloseKey(hGone);
  WriteFile(Path("old.reg"), text);
  RunResult r = Run({"reg", "import", Path("old.reg")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  MvfxRtRegistryReset();
  HKEY hKey = nullptr;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Old\\Caf\u00E9", KEY_READ, &hKey), ERROR_SUCCESS);
  DWORD dwType = 0;
  auto bytes = [](std::u16string s) {
    std::vector<BYTE> b;
    for (char16_t c : s) b.push_back(c & 0xFF), b.push_back(c >> 8);
    return b;
  };
  EXPECT_EQ(Query(hKey, u"Name", &dwType), bytes(std::u16string(u"Men\u00FC") + u'\0'));
  EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(Query(hKey, u"Path", &dwType), bytes(std::u16string(u"%A%") + u'\0'));
  EXPECT_EQ(dwType, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(Query(hKey, u"List", &dwType), bytes(std::u16string(u"a\0b\0\0", 5)));
  EXPECT_EQ(Query(hKey, u"Count", &dwType), (std::vector<BYTE>{2, 0, 0, 0}));
  RegCloseKey(hKey);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Gone", KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);

  // A fault after a widened value is reported on its own line.
  WriteFile(Path("bad4.reg"),
            "REGEDIT4\n\n[HKLM\\Software\\Old]\n\"P\"=hex(2):25,\\\n  00\n\"Q\"=hex(7):zz\n");
  r = Run({"reg", "import", Path("bad4.reg")});
  EXPECT_EQ(r.nExit, 1);
  EXPECT_NE(r.err.find(Path("bad4.reg") + ":6: "), std::string::npos) << r.err;
}

TEST_F(RegCommandTest, AfterAnImportEachHiveIsOneFileThatHoldsTheData) {
  // A folder this process never opens, so that the command's exit is the
  // last close.
  std::string dir = Path("hives");
  WriteFile(Path("sample.reg"), kSample);
  RunResult r = mvfx::testing::RunCommand({MVFX_TOOL, "reg", "import", Path("sample.reg")},
                                          {"MVFX_REGISTRY_DIR=" + dir});
  ASSERT_EQ(r.nExit, 0) << r.err;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"machine.db", "user.db"}));

  // Each file alone, copied elsewhere, holds its hive's data.
  std::string copy = Path("copy");
  std::filesystem::create_directory(copy);
  std::filesystem::copy_file(dir + "/machine.db", copy + "/machine.db");
  std::filesystem::copy_file(dir + "/user.db", copy + "/user.db");
  auto exportFrom = [](const std::string& folder, const char* key) {
    return mvfx::testing::RunCommand({MVFX_TOOL, "reg", "export", key},
                                     {"MVFX_REGISTRY_DIR=" + folder});
  };
  for (const char* key : {"HKLM", "HKCU"}) {
    SCOPED_TRACE(key);
    RunResult original = exportFrom(dir, key), copied = exportFrom(copy, key);
    ASSERT_EQ(copied.nExit, 0) << copied.err;
    EXPECT_EQ(copied.out, original.out);
    EXPECT_NE(copied.out.find("[HKEY_"), std::string::npos);
  }
  EXPECT_NE(exportFrom(copy, "HKLM").out.find("Morvanta Tech"), std::string::npos);
}

TEST_F(RegCommandTest, ImportKilledAtAnyMomentWritesAllOrNothing) {
  // 5 MB of values: more than SQLite's page cache, so that the open
  // transaction spills into the write-ahead log before its commit and a kill
  // leaves uncommitted frames there.
  constexpr int kKeys = 5000;
  std::string hex;
  for (int b = 0; b < 1024; ++b) {
    char sz[4];
    std::snprintf(sz, sizeof sz, b ? ",%02x" : "%02x", b & 0xFF);
    hex += sz;
  }
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (int i = 0; i < kKeys; ++i)
    text += "[HKLM\\Software\\Big\\K" + std::to_string(i) + "]\n\"v\"=hex:" + hex + "\n";
  WriteFile(Path("big.reg"), text);
  auto countKeys = [] {
    MvfxRtRegistryReset();  // read the file afresh, as the next process would
    HKEY hBig = nullptr;
    if (Open(HKEY_LOCAL_MACHINE, u"Software\\Big", KEY_READ, &hBig) != ERROR_SUCCESS) return 0;
    DWORD cSubKeys = 0;
    RegQueryInfoKeyW(hBig, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(hBig);
    return static_cast<int>(cSubKeys);
  };

  std::mt19937 random(2024);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    mvfx::testing::StartedCommand import;
    ASSERT_TRUE(import.Start({MVFX_TOOL, "reg", "import", Path("big.reg")}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
    import.Kill();
    int nExit = import.Wait().nExit;
    int nKeys = countKeys();
    EXPECT_TRUE(nKeys == 0 || nKeys == kKeys) << nKeys << " keys after exit status " << nExit;
    if (nKeys == kKeys) {
      // Start again from an empty key for the next round.
      ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Big"), ERROR_SUCCESS);
    }
  }
  RunResult r = Run({"reg", "import", Path("big.reg")});
  ASSERT_EQ(r.nExit, 0) << r.err;
  EXPECT_EQ(countKeys(), kKeys);
}

}  // namespace
}  // namespace mvfx::regtest
