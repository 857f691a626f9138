// `mvfx reg`: imports and exports the registry editor's .reg text and lists a
// key, on the hives of the platform runtime (MVFX_REGISTRY_DIR or the
// defaults, see docs/registry.md).
//
//   mvfx reg import FILE           every change of FILE, all or nothing
//   mvfx reg export KEY [FILE]     KEY and its subkeys as .reg text
//   mvfx reg query KEY             the values and subkeys of KEY
//   mvfx reg where                 the files of the hives
//
// The commands that only read (export, query, where) create no hive: a hive
// whose file does not exist is read as empty and left missing.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "hive_choice.h"
#include "reg_format.h"
#include "reg_io.h"
#include "reg_legacy.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace reg {
namespace {

[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("reg", message, nExit);
}

// The stored letter case of an open key's path below its hive.
std::basic_string<WCHAR> StoredPath(HKEY hKey) {
  std::vector<WCHAR> buf(1024);
  DWORD cch = static_cast<DWORD>(buf.size());
  LONG l = MvfxRtRegQueryKeyName(hKey, buf.data(), &cch);
  if (l == ERROR_MORE_DATA) {
    buf.resize(cch);
    l = MvfxRtRegQueryKeyName(hKey, buf.data(), &cch);
  }
  if (l != ERROR_SUCCESS) return {};
  std::basic_string<WCHAR> name(buf.data(), cch);
  // "\REGISTRY\MACHINE[\path]" or "\REGISTRY\USER\<user>[\path]".
  size_t skip = name.rfind(WTEXT("\\REGISTRY\\MACHINE"), 0) == 0 ? 2 : 3;
  size_t pos = 0;
  for (size_t i = 0; i < skip && pos != std::basic_string<WCHAR>::npos; ++i)
    pos = name.find(u'\\', pos + 1);
  return pos == std::basic_string<WCHAR>::npos ? std::basic_string<WCHAR>() : name.substr(pos + 1);
}

// A key argument written with slashes ("HKLM/Software"): the same path with
// backslashes, for the hint; empty when the argument has no slash.
std::string WithBackslashes(const std::string& arg) {
  if (arg.find('/') == std::string::npos || arg.find('\\') != std::string::npos) return {};
  std::string s = arg;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

HKEY OpenArgument(const std::string& arg, REGSAM sam, HKEY* phHive,
                  std::basic_string<WCHAR>* pPath) {
  std::string why;
  if (!ParseKeyPath(Widen(arg), phHive, pPath, &why)) {
    std::string fixed = WithBackslashes(arg);
    if (!fixed.empty()) why += "; registry paths use backslashes: '" + fixed + "'";
    Fail(arg + ": " + why, kExitUsage);
  }
  // Reading creates nothing: a hive without its file has no keys yet.
  if (!HiveExists(*phHive))
    Fail(arg + ": not found (" + HiveWords(*phHive) + " " + HiveFile(*phHive) +
         " does not exist yet)");
  HKEY hKey = nullptr;
  LONG l = RegOpenKeyExW(*phHive, pPath->c_str(), 0, sam, &hKey);
  if (l != ERROR_SUCCESS) Fail(arg + ": " + RegistryErrorText(l, *phHive));
  *pPath = StoredPath(hKey);
  return hKey;
}

// Every value of a key, in enumeration order.
std::vector<ValueData> ReadValues(HKEY hKey, HKEY hHive, const std::string& keyText) {
  std::vector<ValueData> values;
  LONG l = ReadKeyValues(hKey, &values);
  if (l != ERROR_SUCCESS) Fail(keyText + ": " + RegistryErrorText(l, hHive));
  return values;
}

std::vector<std::basic_string<WCHAR>> ReadSubkeys(HKEY hKey, HKEY hHive,
                                                  const std::string& keyText) {
  std::vector<std::basic_string<WCHAR>> names;
  LONG l = ReadSubkeyNames(hKey, &names);
  if (l != ERROR_SUCCESS) Fail(keyText + ": " + RegistryErrorText(l, hHive));
  return names;
}

// ---- import -------------------------------------------------------------

// The whole file, or the command fails with the system's reason.
std::string ReadWholeFile(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) Fail(file + ": cannot be read: " + SystemReason());
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool bFailed = std::ferror(f) != 0;
  int iErrno = errno;
  std::fclose(f);
  if (bFailed) {
    errno = iErrno;
    Fail(file + ": cannot be read: " + SystemReason());
  }
  return bytes;
}

// A hive that cannot be opened (a file that is no database, a folder that
// cannot be made) is named with its file before anything is written.
void CheckHivesOpen(std::string_view bytes) {
  std::vector<RegSection> sections;
  RegFault fault;
  if (!ParseRegFile(bytes, &sections, &fault)) return;  // the import says what is wrong
  for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    bool bNamed = false;
    for (const auto& s : sections) bNamed |= s.hHive == hHive;
    if (!bNamed) continue;
    HKEY hKey = nullptr;
    LONG l = RegOpenKeyExW(hHive, WTEXT(""), 0, KEY_QUERY_VALUE, &hKey);
    if (l != ERROR_SUCCESS)
      Fail(Narrow(HiveName(hHive)) + ": " + RegistryErrorText(l, hHive) + "; nothing was written");
    RegCloseKey(hKey);
  }
}

void Import(const std::string& file) {
  std::string bytes = ReadWholeFile(file);
  // The older REGEDIT4 text is read as the version 5.00 text it stands for.
  if (IsRegedit4(bytes)) bytes = Regedit4AsVersion5(bytes);
  CheckHivesOpen(bytes);
  std::string message;
  if (!ImportRegBytes(bytes, file, &message)) Fail(message);
}

// ---- export -------------------------------------------------------------

void Export(const std::string& key, const std::string& file, bool bUtf8) {
  HKEY hHive;
  std::basic_string<WCHAR> path;
  HKEY hKey = OpenArgument(key, KEY_READ, &hHive, &path);
  std::string message;
  // Files end their lines as the registry editor does; standard output uses
  // the system's line ends.
  if (file.empty()) {
    StreamSink sink(stdout, false);
    bool bOk = ExportRegKey(hKey, hHive, path, WTEXT("\n"), sink, &message);
    RegCloseKey(hKey);
    if (std::fflush(stdout) != 0 && bOk) {
      bOk = false;
      message = "standard output cannot be written; the export is incomplete";
    }
    if (!bOk) Fail(message);
    return;
  }
  std::FILE* pFile = std::fopen(file.c_str(), "wb");
  if (!pFile) {
    RegCloseKey(hKey);
    Fail(file + ": cannot be written: " + SystemReason());
  }
  struct stat st;
  const bool bRegular = fstat(fileno(pFile), &st) == 0 && S_ISREG(st.st_mode);
  StreamSink sink(pFile, !bUtf8);
  bool bOk = ExportRegKey(hKey, hHive, path, WTEXT("\r\n"), sink, &message);
  RegCloseKey(hKey);
  if (std::fclose(pFile) != 0 && bOk) {
    bOk = false;
    message = "the text cannot be written; the export is incomplete";
  }
  if (!bOk) {
    // A file that stops part of the way would import as a smaller tree; a
    // device or pipe is left as it is.
    if (bRegular) std::remove(file.c_str());
    Fail(file + ": " + message);
  }
}

// ---- query --------------------------------------------------------------

std::string TypeName(DWORD dwType) {
  switch (dwType) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_0x" + [dwType] {
        char sz[12];
        std::snprintf(sz, sizeof sz, "%x", static_cast<unsigned>(dwType));
        return std::string(sz);
      }();
  }
}

std::basic_string<WCHAR> Utf16Data(const std::vector<BYTE>& data) {
  std::basic_string<WCHAR> s;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    s.push_back(static_cast<WCHAR>(LoadLe(&data[i], 2)));
  return s;
}

std::string DisplayData(const ValueData& v) {
  const auto& d = v.data;
  char sz[64];
  switch (v.dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::basic_string<WCHAR> s = Utf16Data(d);
      while (!s.empty() && s.back() == 0) s.pop_back();
      return Narrow(s);
    }
    case REG_MULTI_SZ: {
      std::basic_string<WCHAR> s = Utf16Data(d);
      while (!s.empty() && s.back() == 0) s.pop_back();
      std::string out;
      for (WCHAR c : s) out += c == 0 ? std::string("\\0") : Narrow(std::basic_string<WCHAR>(1, c));
      return out;
    }
    case REG_DWORD:
      if (d.size() == 4) {
        DWORD dw = static_cast<DWORD>(LoadLe(d.data(), 4));
        std::snprintf(sz, sizeof sz, "0x%x (%u)", static_cast<unsigned>(dw),
                      static_cast<unsigned>(dw));
        return sz;
      }
      break;
    case REG_QWORD:
      if (d.size() == 8) {
        unsigned long long qw = LoadLe(d.data(), 8);
        std::snprintf(sz, sizeof sz, "0x%llx (%llu)", qw, qw);
        return sz;
      }
      break;
  }
  std::string out;
  for (BYTE b : d) {
    std::snprintf(sz, sizeof sz, "%02X", b);
    out += sz;
  }
  return out;
}

void Query(const std::string& key) {
  HKEY hHive;
  std::basic_string<WCHAR> path;
  HKEY hKey = OpenArgument(key, KEY_READ, &hHive, &path);
  std::string keyText = KeyText(hHive, path);
  std::printf("%s\n", keyText.c_str());
  for (const auto& v : ReadValues(hKey, hHive, keyText)) {
    std::string name = v.name.empty() ? "(Default)" : Narrow(v.name);
    std::printf("    %s    %s    %s\n", name.c_str(), TypeName(v.dwType).c_str(),
                DisplayData(v).c_str());
  }
  std::vector<std::basic_string<WCHAR>> subkeys = ReadSubkeys(hKey, hHive, keyText);
  if (!subkeys.empty()) std::printf("\n");
  for (const auto& name : subkeys) std::printf("%s\\%s\n", keyText.c_str(), Narrow(name).c_str());
  std::fflush(stdout);
  RegCloseKey(hKey);
}

// Runs a command: memory that runs out ends it with a message and exit 1,
// never an abort.
template <typename Command>
void Guarded(Command&& command) {
  try {
    command();
  } catch (const std::bad_alloc&) {
    std::fputs("mvfx reg: out of memory\n", stderr);
    throw CLI::RuntimeError(1);
  }
}

// ---- where --------------------------------------------------------------

void Where() {
  for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::string file = HiveFile(hHive);
    std::string remark = hHive == HKEY_LOCAL_MACHINE ? MachineHiveRemark() : std::string();
    std::printf("%-20s %s%s%s\n", Narrow(HiveName(hHive)).c_str(),
                file.empty() ? "(no folder can be named)" : file.c_str(),
                file.empty() || HiveExists(hHive) ? "" : " (not created yet)",
                remark.empty() ? "" : (" " + remark).c_str());
  }
  const char* pszDir = std::getenv("MVFX_REGISTRY_DIR");
  std::printf("MVFX_REGISTRY_DIR    %s\n", pszDir && pszDir[0] ? pszDir : "(not set)");
  std::fflush(stdout);
}

}  // namespace
}  // namespace reg

void AddRegCommands(CLI::App& app) {
  using namespace reg;
  CLI::App* regCmd = app.add_subcommand(
      "reg", "Reads and writes the registry hives with the registry editor's .reg text");
  regCmd->require_subcommand(1);

  auto* importCmd = regCmd->add_subcommand(
      "import",
      "Applies every change of a .reg file (version 5.00 or REGEDIT4) in one transaction");
  auto importFile = std::make_shared<std::string>();
  importCmd->add_option("FILE", *importFile, ".reg file, UTF-16LE with BOM or UTF-8")->required();
  importCmd->callback([importFile] { Guarded([&] { Import(*importFile); }); });

  auto* exportCmd = regCmd->add_subcommand(
      "export", "Writes KEY and its subkeys as .reg text to FILE or standard output");
  auto exportKey = std::make_shared<std::string>();
  auto exportFile = std::make_shared<std::string>();
  auto exportUtf8 = std::make_shared<bool>(false);
  exportCmd->add_option("KEY", *exportKey, "HKEY_LOCAL_MACHINE\\... or HKLM\\..., HKCU\\...")
      ->required();
  exportCmd->add_option("FILE", *exportFile, "output file (UTF-16LE with BOM unless --utf8)");
  exportCmd->add_flag("--utf8", *exportUtf8, "write the file as UTF-8 without BOM");
  exportCmd->callback([exportKey, exportFile, exportUtf8] {
    Guarded([&] { Export(*exportKey, *exportFile, *exportUtf8); });
  });

  auto* queryCmd = regCmd->add_subcommand("query", "Lists the values and subkeys of KEY");
  auto queryKey = std::make_shared<std::string>();
  queryCmd->add_option("KEY", *queryKey, "HKEY_LOCAL_MACHINE\\... or HKLM\\..., HKCU\\...")
      ->required();
  queryCmd->callback([queryKey] { Guarded([&] { Query(*queryKey); }); });

  auto* whereCmd = regCmd->add_subcommand(
      "where", "Shows the file of each hive and whether it exists (creates nothing)");
  whereCmd->callback([] { Guarded([] { Where(); }); });
}

}  // namespace mvfx::tool
