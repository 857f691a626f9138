// mvfx plugins check: loads every plug-in of a product's catalogue in a child
// process of its own and sends it what a host sends without a camera
// (PIN_QUERY, PIN_GET_RESOURCE for the resource ids, PIN_INIT, PIN_UNINIT),
// then reports per entry whether it loaded (or the loader's reason why not),
// whether the entry point was found, the answers and the resource texts.
//
// The child is this program again (`mvfx plugins check --child LIB`, an
// option left out of the help). It reports each step as one line on a
// channel of its own to the parent (plugins_check.h; the process calls are
// the system's, in plugins_check_posix.cpp and plugins_check_win32.cpp);
// standard output and standard error of the child (and of the plug-in) go to
// the null device. So a plug-in that crashes ends only its child (the parent
// names the signal or exception and the message it was handling), and one
// that hangs is stopped after the timeout.
#include "plugins_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "model/catalogue.h"
#include "mvfx/catalogue.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "reg_format.h"
#include "result_names.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("plugins check", message, nExit);
}

// --------------------------------------------------------------- the child

using check::Report;

void WINAPI DebugToReport(void* /*pContext*/, const char* pszText) {
  std::string text = pszText ? pszText : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  Report("debug", text);
}

std::string Number(DWORD dw) { return std::to_string(dw); }

// The child's work on one library; its exit status is 0 once it could report.
int ChildSteps(const std::string& lib, const std::vector<DWORD>& resourceIds) {
  check::QuietChild();
  MvfxRtSetDebugSink(DebugToReport, nullptr);
  std::basic_string<WCHAR> wide = reg::Widen(lib);
  // Where the runtime's search finds the library (a bare name it does not
  // find may still come from the system's own search).
  char szFile[4096];
  DWORD cbFile = sizeof szFile;
  std::string where = MvfxRtFindModule(wide.c_str(), szFile, &cbFile) == ERROR_SUCCESS
                          ? std::string(szFile)
                          : "by the system's library search";
  Report("step", "load");
  HMODULE hModule = LoadLibraryW(wide.c_str());
  if (hModule == nullptr) {
    Report("load-failed", Number(GetLastError()));
    return 0;
  }
  Report("loaded", where);
  Report("step", "entry point");
  FARPROC pfnExport = GetProcAddress(hModule, "MvFxPlugInEntryPoint");
  if (pfnExport == nullptr) {
    Report("no-entry", Number(GetLastError()));
    FreeLibrary(hModule);
    return 0;
  }
  Report("entry");
  PFN_MvFxPlugInEntryPoint pfn;
  std::memcpy(&pfn, &pfnExport, sizeof pfn);

  Report("step", "PIN_QUERY");
  PinQueryRecord query{};
  query.dwSize = sizeof query;
  Report("query", Number(pfn(0, PIN_QUERY, &query)));

  for (DWORD dwId : resourceIds) {
    Report("step", "PIN_GET_RESOURCE " + Number(dwId));
    PinResourceRecord resource{};
    resource.dwSize = sizeof resource;
    resource.dwResourceId = dwId;
    DWORD dwResult = pfn(0, PIN_GET_RESOURCE, &resource);
    resource.szResource[255] = 0;
    Report("resource",
           Number(dwId) + " " + Number(dwResult) + " " + reg::Narrow(resource.szResource));
  }

  Report("step", "PIN_INIT");
  PinInitRecord init{};
  init.dwSize = sizeof init;
  DWORD dwResult = pfn(0, PIN_INIT, &init);
  Report("init", Number(dwResult) + " " + Number(init.hInstance));
  // A plug-in that returned an instance counts as initialised, refusal or
  // not, and is uninitialised as the manager would.
  if (init.hInstance != 0) {
    Report("step", "PIN_UNINIT");
    Report("uninit", Number(pfn(init.hInstance, PIN_UNINIT, nullptr)));
  }
  Report("step", "unload");
  FreeLibrary(hModule);
  Report("done");
  return 0;
}

// -------------------------------------------------------------- the parent

struct Entry {
  std::string key;  // subkey name
  std::string lib;  // szLibPath, or empty for a skipped entry
  DWORD dwId = 0;
  std::string skip;       // why the manager skips it, or empty
  bool bNoValue = false;  // no "PlugInRegInfo" at all: a plug-in's settings key, not an entry
};

std::vector<Entry> ReadCatalogue(const std::string& product, std::string* pKeyText) {
  std::basic_string<WCHAR> wide = reg::Widen(product);
  WCHAR szPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  if (wide.empty() || !BuildPlugInsKeyPath(wide.c_str(), szPath))
    Fail("--product must have 1 to " + std::to_string(PIN_PRODUCT_NAME_MAX_CCH) + " characters",
         kExitUsage);
  *pKeyText = "HKEY_LOCAL_MACHINE\\" + reg::Narrow(szPath);
  if (!HiveExists(HKEY_LOCAL_MACHINE)) return {};
  HKEY hKey = nullptr;
  LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, szPath, 0, KEY_READ, &hKey);
  if (l == ERROR_FILE_NOT_FOUND) return {};
  if (l != ERROR_SUCCESS) Fail(*pKeyText + ": " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::vector<Entry> entries;
  for (DWORD i = 0;; ++i) {
    WCHAR szName[256] = {};
    DWORD cch = 255;
    l = RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l != ERROR_SUCCESS) break;  // the end, or where the manager's walk stops too
    alignas(4) BYTE abValue[PLUGIN_REG_INFO_SIZE];
    HKEY hSub = nullptr;
    LONG lError = ERROR_SUCCESS;
    CatalogueVerdict verdict = ReadCatalogueEntry(hKey, szName, abValue, &hSub, &lError);
    if (hSub) RegCloseKey(hSub);
    if (verdict == CatalogueVerdict::Accepted) verdict = CheckPlugInRegInfo(abValue);
    Entry e;
    e.key = reg::Narrow(szName);
    if (verdict == CatalogueVerdict::Accepted) {
      PlugInRegInfo info;
      std::memcpy(&info, abValue, sizeof info);
      e.dwId = info.dwPlugInId;
      e.lib = reg::Narrow(info.szLibPath);
    } else {
      e.skip = CatalogueVerdictText(verdict);
      e.bNoValue = verdict == CatalogueVerdict::NoValue && lError == ERROR_FILE_NOT_FOUND;
    }
    entries.push_back(e);
  }
  RegCloseKey(hKey);
  return entries;
}

// A plug-in's answer: accepted, or refused with its result (and the
// result's name when it is one of the manager's codes).
std::string AnswerText(const std::string& result) {
  if (result == "0") return "accepted";
  const char* pszName = ResultName(static_cast<DWORD>(std::strtoul(result.c_str(), nullptr, 10)));
  return "refused (" + result + (pszName[0] ? std::string(", ") + pszName : std::string()) + ")";
}

// What the child reported, line by line.
struct ChildReport {
  std::vector<std::pair<std::string, std::string>> lines;
  std::string step;  // the last step begun
  bool bDone = false;
};

void Parse(const std::string& text, ChildReport* pReport) {
  for (auto& [word, rest] : check::ParseReport(text)) {
    if (word == "step") pReport->step = rest;
    if (word == "done") pReport->bDone = true;
    pReport->lines.emplace_back(word, rest);
  }
}

// Runs the child for one library. Returns the report and sets *pEnd to how
// it ended ("" for a normal end).
ChildReport RunChildProcess(const std::string& lib, const std::string& resourceIds, double dTimeout,
                            std::string* pEnd) {
  std::vector<std::string> args = {"plugins", "check", "--child", lib};
  if (!resourceIds.empty()) {
    args.push_back("--resource-ids");
    args.push_back(resourceIds);
  }
  std::string text;
  check::ChildEnd end = check::RunChild(args, dTimeout, &text);
  ChildReport report;
  Parse(text, &report);
  if (end.how == check::ChildEnd::How::TimedOut) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%g", dTimeout);
    *pEnd = std::string("no answer within ") + sz + " s during " + report.step + "; stopped";
  } else if (end.how == check::ChildEnd::How::Crashed) {
    *pEnd = "crashed with " + end.sCrash + " during " + report.step;
  } else if (!report.bDone && end.nExit != 0) {
    *pEnd = "ended with exit status " + std::to_string(end.nExit) + " during " + report.step;
  } else if (!report.bDone && report.step != "load" && report.step != "entry point") {
    *pEnd = "ended during " + report.step;
  }
  return report;
}

// Prints the verdict of one entry; true when it passed.
bool CheckEntry(const Entry& e, const std::string& resourceIds, double dTimeout) {
  std::printf("  %s: id %u, library %s\n", e.key.c_str(), static_cast<unsigned>(e.dwId),
              e.lib.c_str());
  std::string end;
  ChildReport report = RunChildProcess(e.lib, resourceIds, dTimeout, &end);
  bool bPassed = true;
  std::vector<std::string> debug;
  for (const auto& [word, rest] : report.lines) {
    if (word == "debug") {
      debug.push_back(rest);
    } else if (word == "load-failed") {
      DWORD dw = static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10));
      std::printf("    not loaded: error %s (%s), %s\n", rest.c_str(), Win32ErrorName(dw),
                  check::LoadErrorText(dw));
      bPassed = false;
    } else if (word == "loaded") {
      std::printf("    loaded: %s\n", rest.c_str());
    } else if (word == "no-entry") {
      std::printf("    entry point: MvFxPlugInEntryPoint not exported (error %s, %s)\n",
                  rest.c_str(),
                  Win32ErrorName(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10))));
      bPassed = false;
    } else if (word == "entry") {
      std::printf("    entry point: found\n");
    } else if (word == "query") {
      std::printf("    PIN_QUERY: %s\n", AnswerText(rest).c_str());
      bPassed &= rest == "0";
    } else if (word == "resource") {
      // "<id> <result> <text>"
      size_t a = rest.find(' '), b = rest.find(' ', a + 1);
      std::string id = rest.substr(0, a), result = rest.substr(a + 1, b - a - 1);
      std::string textOut = b == std::string::npos ? std::string() : rest.substr(b + 1);
      if (result == "0")
        std::printf("    resource %s: \"%s\"\n", id.c_str(), textOut.c_str());
      else
        std::printf("    resource %s: %s\n", id.c_str(), AnswerText(result).c_str());
    } else if (word == "init") {
      size_t a = rest.find(' ');
      std::string result = rest.substr(0, a), instance = rest.substr(a + 1);
      std::printf("    PIN_INIT: %s, instance value %s\n", AnswerText(result).c_str(),
                  instance.c_str());
      bPassed &= result == "0" && instance != "0";
      if (result == "0" && instance == "0") std::printf("    PIN_INIT gave no instance value\n");
    } else if (word == "uninit") {
      std::printf("    PIN_UNINIT: %s\n", AnswerText(rest).c_str());
      bPassed &= rest == "0";
    }
  }
  // The runtime's own words on a failed load or lookup, as it wrote them.
  if (!bPassed || !end.empty()) {
    for (const std::string& line : debug) std::printf("    loader: %s\n", line.c_str());
  }
  if (!end.empty()) {
    std::printf("    %s\n", end.c_str());
    bPassed = false;
  }
  std::printf("    %s\n", bPassed ? "passed" : "FAILED");
  std::fflush(stdout);
  return bPassed;
}

struct CheckOptions {
  std::string product = "Cam";
  bool bChild = false;  // the hidden child mode (--child given, even empty)
  std::string child;    // the library to check there
  std::string report;   // the child's report channel, as the parent names it
  std::string resourceIds = "0,1";
  double dTimeout = 10;
};

std::vector<DWORD> ParseIds(const std::string& text) {
  std::vector<DWORD> ids;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    char* pEnd = nullptr;
    errno = 0;
    unsigned long ul = std::strtoul(word.c_str(), &pEnd, 10);
    if (word.empty() || *pEnd != 0 || errno != 0 || ul > 0xfffffffful || word[0] == '-')
      Fail("--resource-ids takes numbers separated by commas, not '" + text + "'", kExitUsage);
    ids.push_back(static_cast<DWORD>(ul));
    start = end + 1;
  }
  return ids;
}

void RunCheck(const CheckOptions& o) {
  std::vector<DWORD> ids = ParseIds(o.resourceIds);
  if (o.bChild) {
    if (!check::OpenReport(o.report)) std::_Exit(kExitFailed);
    int nExit = ChildSteps(o.child, ids);
    std::fflush(stdout);
    std::_Exit(nExit);  // nothing of the parent's to close
  }
  std::string keyText;
  std::vector<Entry> entries = ReadCatalogue(o.product, &keyText);
  std::printf("checking the catalogue of %s (%s), each plug-in in a process of its own:\n",
              o.product.c_str(), keyText.c_str());
  std::fflush(stdout);
  if (entries.empty()) {
    std::printf("0 plug-in(s): no plug-ins are installed for %s\n", o.product.c_str());
    return;
  }
  int nPassed = 0, nFailed = 0;
  for (const Entry& e : entries) {
    if (e.bNoValue) {
      // The plug-ins keep their machine-wide settings in keys of their own
      // beside the catalogue's entries; such a key is no plug-in to check.
      std::printf("  %s: no \"PlugInRegInfo\" value (a plug-in's settings key), not checked\n",
                  e.key.c_str());
      continue;
    }
    if (!e.skip.empty()) {
      std::printf("  %s: skipped by the manager: %s\n    FAILED\n", e.key.c_str(), e.skip.c_str());
      ++nFailed;
      continue;
    }
    if (CheckEntry(e, o.resourceIds, o.dTimeout))
      ++nPassed;
    else
      ++nFailed;
  }
  std::printf("%d plug-in(s): %d passed, %d failed\n", nPassed + nFailed, nPassed, nFailed);
  std::fflush(stdout);
  if (nPassed + nFailed == 0) return;
  if (nFailed != 0)
    Fail(std::to_string(nFailed) + " of " + std::to_string(nPassed + nFailed) +
         " plug-in(s) failed the check");
}

}  // namespace

void AddPluginsCheckCommands(CLI::App& app) {
  CLI::App* plugins = app.get_subcommand("plugins");
  static CheckOptions options;
  CLI::App* cmd = plugins->add_subcommand(
      "check",
      "Load each catalogued plug-in in a child process and send it the messages of a host "
      "without a camera (query, resource texts, init, uninit); exit 1 when any fails");
  cmd->add_option("--product", options.product, "Product name (default: Cam)");
  cmd->add_option("--resource-ids", options.resourceIds,
                  "Resource ids asked for, separated by commas (default: 0,1)");
  cmd->add_option("--timeout", options.dTimeout, "Seconds a plug-in may take (default: 10)")
      ->check(CLI::Range(0.1, 3600.0));
  // The child mode, started by the check itself; not for users.
  CLI::Option* child = cmd->add_option("--child", options.child)->group("");
  cmd->add_option("--report", options.report)->group("");
  cmd->callback([child] {
    options.bChild = child->count() > 0;
    RunCheck(options);
  });
}

}  // namespace mvfx::tool
