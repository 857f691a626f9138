// mvfx validate: the command line, the scratch installation, one child
// process per test, and the report (validate.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "model/catalogue.h"
#include "mvfx/catalogue.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "plugins_check.h"
#include "reg_format.h"
#include "tool_common.h"
#include "validate.h"

namespace mvfx::tool::validate {

// ------------------------------------------------------ the child's lines

namespace {
// The step written last, which Step compares against and replaces under its lock.
std::string g_lastStep;
}

// Only a repeat of the step before is dropped: A, A, B, A is written as A, B, A. The parent can
// therefore take the last "step" line it reads as the one in progress when the child ended.
void Step(const std::string& what) {
  // A step that repeats (frame after frame) is written once.
  static std::mutex lock;
  // Held over the report as well as the comparison, so that with several threads calling, the
  // order of the lines on the channel agrees with g_lastStep.
  std::lock_guard<std::mutex> guard(lock);
  if (what == g_lastStep) return;
  g_lastStep = what;
  check::Report("step", what);
}
// Neither this nor the three functions below end the test; they only write a line. The word is
// what RunTest matches on, so both sides must change together.
void Failure(const std::string& detail) { check::Report("fail", detail); }
void Warning(const std::string& detail) { check::Report("warn", detail); }
void Skip(const std::string& reason) { check::Report("skip", reason); }
void Note(const std::string& detail) { check::Report("note", detail); }

// Formats into the caller's buffer with snprintf, which cuts the text at cch. The offset counts
// from the frame's first byte: -4 reads as 4 bytes before the frame, and 105 in a 100-byte frame
// as 5 bytes past the end. An access at offset 100 there, the first byte outside, shows as 0 bytes
// past the end.
void FormatBoundsHit(char* psz, size_t cch, const char* pszWhat, long nOffset, size_t cbFrame,
                     bool bWrite) {
  const char* pszHow = bWrite ? "write" : "read";
  if (nOffset < 0)
    std::snprintf(psz, cch, "%s: %s at offset %ld, %ld byte(s) before the frame", pszWhat, pszHow,
                  nOffset, -nOffset);
  else
    std::snprintf(psz, cch, "%s: %s at offset %ld, %ld byte(s) past the end of a %lu-byte frame",
                  pszWhat, pszHow, nOffset, nOffset - static_cast<long>(cbFrame),
                  static_cast<unsigned long>(cbFrame));
}

std::string Hex(DWORD dw) {
  // The longest text is 0xFFFFFFFF, 10 characters and the terminator.
  char sz[16];
  std::snprintf(sz, sizeof sz, "0x%X", static_cast<unsigned>(dw));
  return sz;
}

// Names a message for steps and failures. Codes without a name, inside the table or beyond it,
// come back as "message N", so the caller can pass whatever code it has.
std::string MessageName(DWORD dwMessage) {
  // Indexed by the distance from PIN_QUERY, so the entries must stay in the order of the message
  // codes. The two null entries keep the places of codes that have no name here; without them,
  // each later name would shift.
  static const char* const kNames[] = {"PIN_QUERY",
                                       nullptr,
                                       nullptr,
                                       "PIN_INIT",
                                       "PIN_UNINIT",
                                       "PIN_SET_SETTINGS",
                                       "PIN_DEACTIVATE",
                                       "PIN_SET_STREAM_EVENT",
                                       "PIN_RELEASE_STREAM_EVENT",
                                       "PIN_SET_WINDOW",
                                       "PIN_GET_RESOURCE",
                                       "PIN_SET_VALUE",
                                       "PIN_GET_VALUE",
                                       "PIN_SET_TEXT",
                                       "PIN_VIDEO_FORMAT",
                                       "PIN_PROCESS_FRAME",
                                       "PIN_STREAM_END",
                                       "PIN_DEVICE_STATE",
                                       "PIN_RESET_DEFAULT_VALUE"};
  // The range is tested before the table is read, as the short-circuit keeps an out-of-range code
  // from indexing past the ends.
  if (dwMessage >= PIN_QUERY && dwMessage <= PIN_RESET_DEFAULT_VALUE &&
      kNames[dwMessage - PIN_QUERY] != nullptr)
    return kNames[dwMessage - PIN_QUERY];
  return "message " + std::to_string(dwMessage);
}

// The table is built at the first call and shared afterwards, so the pointers that Chosen hands
// out stay valid. A name serves as the --only word and as the --child argument: it must be unique
// and free of commas, because Chosen splits at them.
const std::vector<TestInfo>& Tests() {
  static const std::vector<TestInfo> kTests = {
      {"load", 1, 1, 10, TestLoad,
       "the library loads, exports MvFxPlugInEntryPoint and is built for this machine"},
      {"query", 1, 1, 10, TestQuery,
       "PIN_QUERY and the resource texts fit their records; unknown message codes are refused"},
      {"lifecycle", 1, 1, 10, TestLifecycle,
       "init, uninit, init again; the reset of a plug-in that is not initialised; odd inits"},
      {"threads", 1, 1, 15, TestThreads,
       "each message from the thread it comes from; the registry service only from within a "
       "message"},
      {"stream", 1, 1, 40, TestStream,
       "frames through the manager from YUY2, I420 and RGB24 cameras, at the camera's size and "
       "every "
       "size index, and at odd sizes"},
      {"frame-bounds", 1, 1, 20, TestFrameBounds,
       "no read or write outside the frame (guard pages and a filled tail)"},
      {"frame-size", 1, 1, 15, TestFrameSize,
       "the format and frame records come back as they were given"},
      {"format-change", 2, 1, 40, TestFormatChange,
       "a format change while streaming, the camera inactive and active, the camera removed"},
      {"settings", 1, 2, 15, TestSettings,
       "a value set survives initialising again, a reset and a new process; refusals are coped "
       "with"},
      {"unload", 2, 1, 40, TestUnload,
       "disable, uninit and enable again while frames flow; uninit while a frame call runs"},
      {"leaks", 1, 1, 20, TestLeaks,
       "handles, heap blocks, threads and modules come back to their counts"},
      {"timing", 1, 1, 60, TestTiming,
       "time per frame at 640x480 and 1920x1080 against a third of a 30 fps frame interval"},
      {"soak", 3, 1, 300, TestSoak,
       "10,000 frames with random format changes, enables and disables (--seed repeats it)"},
  };
  return kTests;
}

namespace {

// Does not return, so callers need no path after it. Mistakes in the command line pass kExitUsage;
// the default is for a run that could not be carried out.
[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("validate", message, nExit);
}

struct Options {
  std::string lib;
  bool bIdGiven = false;
  uint32_t id = 1, category = 0, sizeIndex = 0, formatIndex = 0;
  std::string product;
  int level = 1;
  std::string only;
  bool json = false;
  // The command line accepts 0.1 to 3600, so 0 can only mean that the option was not given.
  double timeout = 0;  // 0: each test's own
  uint32_t seed = 1;
  // The hidden child mode.
  std::string child;
  // Where the child opens its report channel.
  std::string report;
  int phase = 0;
  // Set by ValidateOne in the parent, and from the hidden option in a child.
  std::string scratch;
};

// ------------------------------------------------------------ the child

[[noreturn]] void RunChildTest(const Options& o) {
  // The channel comes first, since everything after it may want to report. Without it the child
  // can only exit, and the parent sees a process that never said "done".
  if (!check::OpenReport(o.report)) std::_Exit(kExitFailed);
  check::QuietChild();
  // Has to precede the test, whose registry calls are meant to reach the scratch entry that
  // Install wrote in the parent.
  EnterScratchRegistry();
  // In place before any plug-in code is loaded, so that a fault while the library loads is
  // reported too.
  InstallFaultReporter();
  ChildContext c;
  c.lib = o.lib;
  c.dwId = o.id;
  c.dwCategory = o.category;
  c.dwSizeIndex = o.sizeIndex;
  c.dwFormatIndex = o.formatIndex;
  c.nLevel = o.level;
  c.uSeed = o.seed;
  c.nPhase = o.phase;
  c.scratch = o.scratch;
  c.product = o.product;
  for (const TestInfo& t : Tests())
    if (o.child == t.pszName) t.pfnRun(c);
  // Tells the parent that the test returned. RunTest counts an end without this line as a failure
  // even when the exit status is 0.
  check::Report("done");
  // Needed because _Exit need not flush the stdio buffers.
  std::fflush(stdout);
  std::_Exit(0);  // whatever the plug-in left running is not waited for
}

// ----------------------------------------------------------- the parent

struct Result {
  std::string name;
  // ValidateOne compares these words when it counts, so they are more than display text.
  std::string result;  // passed, failed, warning, skipped
  std::vector<std::string> details;
  // Shown only when the test failed, both in the text and in the JSON report.
  std::vector<std::string> notes;
};

// %g drops trailing zeros: 10.0 gives "10" and 0.5 gives "0.5".
std::string Seconds(double d) {
  char sz[32];
  std::snprintf(sz, sizeof sz, "%g", d);
  return sz;
}

// Rebuilds the run's options as a command line for the child. A new value for the tests has to be
// added here, as an option in AddValidateCommands and in RunChildTest's copy into ChildContext.
// The product is by now the one UseScratchRegistry returned, not the one the user typed.
std::vector<std::string> ChildArgs(const Options& o, const TestInfo& t, int nPhase) {
  return {"validate",
          "--child",
          t.pszName,
          "--phase",
          std::to_string(nPhase),
          "--scratch",
          o.scratch,
          "--product",
          o.product,
          "--id",
          std::to_string(o.id),
          "--category",
          std::to_string(o.category),
          "--size-index",
          std::to_string(o.sizeIndex),
          "--format-index",
          std::to_string(o.formatIndex),
          "--level",
          std::to_string(o.level),
          "--seed",
          std::to_string(o.seed),
          o.lib};
}

// Runs a test's phases one after the other and folds their report lines and the way each process
// ended into one result. A child can fail in two ways: by saying "fail", or by timing out,
// crashing or stopping before "done".
Result RunTest(const Options& o, const TestInfo& t) {
  Result r;
  r.name = t.pszName;
  bool bFailed = false, bWarned = false, bSkipped = false;
  // A --timeout is taken as it stands, and only the test's own limit is doubled at level 3: soak
  // gets 300 * 2 = 600 seconds there, but 50 with --timeout 50. The limit is for each phase, not
  // for the test as a whole.
  double dTimeout = o.timeout > 0 ? o.timeout : t.dTimeout * (o.level >= 3 ? 2 : 1);
  // A failed or skipped phase ends the test, so a later phase can rely on the earlier ones having
  // run through. A warning does not stop it.
  for (int nPhase = 0; nPhase < t.nPhases && !bFailed && !bSkipped; ++nPhase) {
    std::string text;
    check::ChildEnd end = check::RunChild(ChildArgs(o, t, nPhase), dTimeout, &text);
    // Stands in for a child that ended before its first step, and is set afresh so that a phase is
    // not blamed on the last step of the one before.
    std::string step = "the start";
    bool bDone = false;
    // The lines are read in order, so step ends up as the last one written.
    for (auto& [word, rest] : check::ParseReport(text)) {
      if (word == "step") step = rest;
      if (word == "done") bDone = true;
      if (word == "fail") bFailed = true;
      if (word == "warn") bWarned = true;
      if (word == "skip") bSkipped = true;
      // A fault seen frame after frame is said once.
      if ((word == "fail" || word == "warn" || word == "skip") &&
          std::find(r.details.begin(), r.details.end(), rest) == r.details.end())
        r.details.push_back(rest);
      if (word == "note") r.notes.push_back(rest);
    }
    std::string how;
    // The order matters: a child that was stopped or crashed has usually not said "done" either,
    // and the more exact reason should win. A child that did say "done" and was neither stopped
    // nor crashed adds nothing here, whatever its exit status.
    if (end.how == check::ChildEnd::How::TimedOut)
      how = "no answer within " + Seconds(dTimeout) + " s during " + step + "; stopped";
    else if (end.how == check::ChildEnd::How::Crashed)
      how = "crashed with " + end.sCrash + " during " + step;
    else if (!bDone && end.nExit != 0)
      how = "ended with exit status " + std::to_string(end.nExit) + " during " + step;
    else if (!bDone)
      how = "ended during " + step;
    if (!how.empty()) {
      r.details.push_back(how);
      bFailed = true;
    }
  }
  // The worst outcome wins: a failure hides a skip, and a skip hides warnings. The details keep
  // the lines of all of them.
  r.result = bFailed ? "failed" : bSkipped ? "skipped" : bWarned ? "warning" : "passed";
  return r;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass the
  // test for control characters.
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char sz[8];
      std::snprintf(sz, sizeof sz, "\\u%04x", ch);
      out += sz;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Writes the plug-in's catalogue entry into the scratch registry.
void Install(const Options& o) {
  std::basic_string<WCHAR> product = reg::Widen(o.product);
  WCHAR szPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  if (product.empty() || !BuildPlugInsKeyPath(product.c_str(), szPath))
    Fail("--product must have 1 to " + std::to_string(PIN_PRODUCT_NAME_MAX_CCH) + " characters",
         kExitUsage);
  // The entry is a subkey of the product's plug-ins key, under one fixed name, since a scratch
  // registry holds a single plug-in.
  std::basic_string<WCHAR> key = std::basic_string<WCHAR>(szPath) + reg::Widen("\\Validated");
  HKEY hKey = nullptr;
  LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &hKey, nullptr);
  if (l != ERROR_SUCCESS)
    Fail("cannot write the scratch registry (error " + std::to_string(l) + ")");
  // Zeroed first: the path is copied below without its terminator, and the zeros after it end the
  // string.
  PlugInRegInfo info{};
  info.dwSize = PLUGIN_REG_INFO_SIZE;
  info.dwPlugInId = o.id;
  info.dwCategory = o.category;
  info.dwSizeIndex = o.sizeIndex;
  info.dwFormatIndex = o.formatIndex;
  std::basic_string<WCHAR> lib = reg::Widen(o.lib);
  if (lib.size() > 255) Fail("the library path has more than 255 characters", kExitUsage);
  std::memcpy(info.szLibPath, lib.c_str(), lib.size() * sizeof(WCHAR));
  l = RegSetValueExW(hKey, PIN_REG_INFO_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&info),
                     sizeof info);
  RegCloseKey(hKey);
  if (l != ERROR_SUCCESS)
    Fail("cannot write the scratch registry (error " + std::to_string(l) + ")");
}

// Picks the tests to run. Without --only, these are the tests whose level is at most --level; with
// it, the named ones whatever their level, so --only soak runs at level 1 too.
std::vector<const TestInfo*> Chosen(const Options& o) {
  std::vector<std::string> only;
  // The test for an empty --only keeps the loop from adding one empty name, which would be refused
  // below. A trailing comma does add one: "load," has 5 characters, start becomes 5 after the
  // comma, and the rest is "", which is no test's name.
  for (size_t start = 0; !o.only.empty() && start <= o.only.size();) {
    size_t end = o.only.find(',', start);
    if (end == std::string::npos) end = o.only.size();
    only.push_back(o.only.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& name : only) {
    bool bKnown = false;
    for (const TestInfo& t : Tests()) bKnown |= name == t.pszName;
    if (!bKnown) {
      std::string names;
      for (const TestInfo& t : Tests()) names += std::string(names.empty() ? "" : ", ") + t.pszName;
      Fail("--only: no test named '" + name + "' (the tests: " + names + ")", kExitUsage);
    }
  }
  std::vector<const TestInfo*> chosen;
  // Walks the table rather than the names given, so the tests keep the table's order and a name
  // given twice runs once.
  for (const TestInfo& t : Tests()) {
    bool bNamed = std::find(only.begin(), only.end(), t.pszName) != only.end();
    if (only.empty() ? t.nLevel <= o.level : bNamed) chosen.push_back(&t);
  }
  return chosen;
}

// A plug-in of a product's catalogue, as the manager reads it.
struct CatalogueItem {
  std::string lib;
  DWORD dwId, dwCategory, dwSizeIndex, dwFormatIndex;
};

// Callback of EnumPlugInRegInfo; pUser is the vector that ReadProductCatalogue passes.
BOOL CollectItem(HKEY, BOOL, const BYTE* pRegInfo, void* pUser, BOOL*) {
  PlugInRegInfo info;
  // Copied to a local record, as the byte pointer promises no alignment and the terminator below
  // has to be written somewhere.
  std::memcpy(&info, pRegInfo, sizeof info);
  // The path comes from the registry and may fill its field without a terminator, which would let
  // Narrow read on past it.
  info.szLibPath[PLUGIN_LIB_PATH_CCH - 1] = 0;
  static_cast<std::vector<CatalogueItem>*>(pUser)->push_back(
      {reg::Narrow(info.szLibPath), info.dwPlugInId, info.dwCategory, info.dwSizeIndex,
       info.dwFormatIndex});
  return 1;
}

// Lists the plug-ins catalogued for a product. A key that cannot be opened gives an empty list,
// which Run reports as no plug-ins; only a bad product name ends the program here.
std::vector<CatalogueItem> ReadProductCatalogue(const std::string& product) {
  std::basic_string<WCHAR> wide = reg::Widen(product);
  WCHAR szPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  if (wide.empty() || !BuildPlugInsKeyPath(wide.c_str(), szPath))
    Fail("--product must have 1 to " + std::to_string(PIN_PRODUCT_NAME_MAX_CCH) + " characters",
         kExitUsage);
  std::vector<CatalogueItem> items;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, szPath, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return items;
  EnumPlugInRegInfo(hKey, CollectItem, &items, 1);
  RegCloseKey(hKey);
  return items;
}

// Validates one library; true when no test failed.
bool ValidateOne(Options o, std::string* pJson) {
  // Before anything is created, so that a wrong --only name leaves no scratch folder behind.
  std::vector<const TestInfo*> chosen = Chosen(o);
  o.scratch = MakeScratchFolder();
  if (o.scratch.empty()) Fail("cannot make a scratch folder");
  const std::string given = o.product;
  o.product = UseScratchRegistry(o.scratch, o.product);
  Install(o);
  if (!o.json)
    std::printf("validating %s (plug-in id %u) at level %d, each test in a process of its own:\n",
                o.lib.c_str(), static_cast<unsigned>(o.id), o.level);
  std::fflush(stdout);
  std::vector<Result> results;
  for (const TestInfo* t : chosen) {
    Result r = RunTest(o, *t);
    if (!o.json) {
      std::printf("  %-14s %s\n", r.name.c_str(), r.result.c_str());
      for (const std::string& d : r.details) std::printf("      %s\n", d.c_str());
      if (r.result == "failed")
        for (const std::string& n : r.notes) std::printf("      (%s)\n", n.c_str());
      // Shows each result as its test ends, even when the output goes to a pipe; a single test may
      // take minutes.
      std::fflush(stdout);
    }
    results.push_back(r);
  }
  // Takes the scratch product, so it has to come before o.product gets the user's name back, and
  // before the folder that may hold the registry is removed.
  EndScratchRegistry(o.product);
  RemoveScratchFolder(o.scratch);
  o.product = given;
  // Warnings and skips do not count against the plug-in. With no results the answer is true.
  bool bPassed = std::none_of(results.begin(), results.end(),
                              [](const Result& r) { return r.result == "failed"; });
  int nFailed = 0, nWarned = 0;
  for (const Result& r : results) {
    nFailed += r.result == "failed";
    nWarned += r.result == "warning";
  }
  if (!o.json) {
    std::printf("%zu test(s): %d failed, %d warning(s): %s\n", results.size(), nFailed, nWarned,
                bPassed ? "passed" : "FAILED");
  }
  // Built in either mode; Run prints it only for --json.
  std::string& j = *pJson;
  j += "{\"library\": " + Json(o.lib) + ", \"plugin_id\": " + std::to_string(o.id) +
       ", \"level\": " + std::to_string(o.level) + ", \"tests\": [";
  for (size_t i = 0; i < results.size(); ++i) {
    const Result& r = results[i];
    std::vector<std::string> detail = r.details;
    if (r.result == "failed") detail.insert(detail.end(), r.notes.begin(), r.notes.end());
    j += std::string(i ? ", " : "") + "{\"name\": " + Json(r.name) +
         ", \"result\": " + Json(r.result) + ", \"detail\": " + Json(Joined(detail)) + "}";
  }
  j += std::string("], \"passed\": ") + (bPassed ? "true" : "false") + "}";
  return bPassed;
}

// Sorts out the three ways to be called: as a child, with one library, or with a product alone. A
// library takes precedence, and --product then only supplies the product name for the scratch
// registry.
void Run(Options o) {
  if (!o.child.empty()) RunChildTest(o);
  std::vector<Options> runs;
  if (!o.lib.empty()) {
    if (o.product.empty()) o.product = "Validate";
    runs.push_back(o);
  } else if (!o.product.empty()) {
    // The whole catalogue is read before the first ValidateOne, which moves on to a scratch
    // registry.
    for (const CatalogueItem& item : ReadProductCatalogue(o.product)) {
      Options one = o;
      one.lib = item.lib;
      one.id = item.dwId;
      one.category = item.dwCategory;
      one.sizeIndex = item.dwSizeIndex;
      one.formatIndex = item.dwFormatIndex;
      runs.push_back(one);
    }
    if (runs.empty()) Fail("no plug-ins are catalogued for " + o.product);
  } else {
    Fail("give a plug-in library, or --product NAME for every plug-in of a product", kExitUsage);
  }
  bool bPassed = true;
  // One plug-in gives a bare object, several give an array; the closing bracket below uses the
  // same condition.
  std::string json = runs.size() > 1 ? "[" : "";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i) json += ", ";
    // &= does not short-circuit, so the remaining plug-ins are validated after one has failed.
    bPassed &= ValidateOne(runs[i], &json);
  }
  if (runs.size() > 1) json += "]";
  if (o.json) std::printf("%s\n", json.c_str());
  std::fflush(stdout);
  // Thrown after the report is out; CLI11 turns it into the exit status.
  if (!bPassed) throw CLI::RuntimeError(kExitFailed);
}

}  // namespace
}  // namespace mvfx::tool::validate

namespace mvfx::tool {

void AddValidateCommands(CLI::App& app) {
  using validate::Options;
  // Shared, because CLI11 keeps references to the fields and fills them while parsing, after this
  // function has returned. The callback's copy of the pointer keeps them alive.
  auto o = std::make_shared<Options>();
  // Collected from the test table, so the help follows it without a second list to maintain.
  std::string tests;
  for (const validate::TestInfo& t : validate::Tests())
    tests +=
        std::string("\n  ") + t.pszName + " (level " + std::to_string(t.nLevel) + "): " + t.pszWhat;
  CLI::App* cmd = app.add_subcommand(
      "validate",
      "Run a plug-in through the whole protocol, each test in a process of its own; exit 1 when "
      "a test failed. Tests:" +
          tests);
  cmd->add_option("library", o->lib, "the plug-in library (path or module name)");
  cmd->add_option("--id", o->id, "catalogue identifier (default 1)");
  cmd->add_option("--category", o->category, "catalogue category (default 0)");
  cmd->add_option("--size-index", o->sizeIndex, "frame size asked for, 0 to 3 (default 0)")
      ->check(CLI::Range(0, 3));
  cmd->add_option("--format-index", o->formatIndex, "frame format asked for, 0 to 3 (default 0)")
      ->check(CLI::Range(0, 3));
  cmd->add_option("--product", o->product,
                  "without a library: validate every plug-in of this product's catalogue");
  cmd->add_option("--level", o->level, "1 quick, 2 streaming under stress, 3 long (default 1)")
      ->check(CLI::Range(1, 3));
  cmd->add_option("--only", o->only, "run only these tests, separated by commas");
  cmd->add_flag("--json", o->json, "write the report as one JSON object");
  cmd->add_option("--timeout", o->timeout,
                  "seconds a test's process may take (default: each "
                  "test's own)")
      ->check(CLI::Range(0.1, 3600.0));
  cmd->add_option("--seed", o->seed, "seed of the random choices of soak (default 1)");
  // An empty group name hides an option from the help in CLI11. These four are for the parent's
  // own calls.
  cmd->add_option("--child", o->child)->group("");
  cmd->add_option("--report", o->report)->group("");
  cmd->add_option("--phase", o->phase)->group("");
  cmd->add_option("--scratch", o->scratch)->group("");
  // Runs once parsing is done. Run gets a copy of the options, so its changes do not reach the
  // shared ones.
  cmd->callback([o] { validate::Run(*o); });
}

}  // namespace mvfx::tool
