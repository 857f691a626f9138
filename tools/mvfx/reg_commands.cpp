// `mvfx reg`: imports and exports the registry editor's .reg text and lists a
// key, on the hives of the platform runtime (MVFX_REGISTRY_DIR or the
// defaults, see docs/registry.md).
//
//   mvfx reg import FILE           every change of FILE, all or nothing
//   mvfx reg export KEY [FILE]     KEY and its subkeys as .reg text
//   mvfx reg query KEY             the values and subkeys of KEY
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "reg_format.h"

namespace mvfx::tool {
namespace reg {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "mvfx reg: %s\n", message.c_str());
  std::fflush(stderr);
  throw CLI::RuntimeError(1);
}

std::string ErrorText(LONG l) {
  switch (l) {
    case ERROR_FILE_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied (read-only hive, or a key that still has subkeys)";
    case ERROR_BUSY:
      return "the hive is busy (another process holds it)";
    case ERROR_INVALID_PARAMETER:
      return "invalid name";
    case ERROR_CANTOPEN:
      return "the hive cannot be opened";
    default:
      return "error " + std::to_string(l);
  }
}

std::string KeyText(HKEY hHive, const std::u16string& path) {
  std::u16string s = HiveName(hHive);
  if (!path.empty()) s += u"\\" + path;
  return Narrow(s);
}

// The stored letter case of an open key's path below its hive.
std::u16string StoredPath(HKEY hKey) {
  std::vector<WCHAR> buf(1024);
  DWORD cch = static_cast<DWORD>(buf.size());
  LONG l = MvfxRtRegQueryKeyName(hKey, buf.data(), &cch);
  if (l == ERROR_MORE_DATA) {
    buf.resize(cch);
    l = MvfxRtRegQueryKeyName(hKey, buf.data(), &cch);
  }
  if (l != ERROR_SUCCESS) return {};
  std::u16string name(buf.data(), cch);
  // "\REGISTRY\MACHINE[\path]" or "\REGISTRY\USER\<user>[\path]".
  size_t skip = name.rfind(u"\\REGISTRY\\MACHINE", 0) == 0 ? 2 : 3;
  size_t pos = 0;
  for (size_t i = 0; i < skip && pos != std::u16string::npos; ++i) pos = name.find(u'\\', pos + 1);
  return pos == std::u16string::npos ? std::u16string() : name.substr(pos + 1);
}

HKEY OpenArgument(const std::string& arg, REGSAM sam, HKEY* phHive, std::u16string* pPath) {
  std::string why;
  if (!ParseKeyPath(Widen(arg), phHive, pPath, &why)) Fail(arg + ": " + why);
  HKEY hKey = nullptr;
  LONG l = RegOpenKeyExW(*phHive, pPath->c_str(), 0, sam, &hKey);
  if (l != ERROR_SUCCESS) Fail(arg + ": " + ErrorText(l));
  *pPath = StoredPath(hKey);
  return hKey;
}

struct ValueData {
  std::u16string name;
  DWORD dwType = 0;
  std::vector<BYTE> data;
};

// Every value of a key, in enumeration order.
std::vector<ValueData> ReadValues(HKEY hKey, const std::string& keyText) {
  DWORD cValues = 0, cchMaxName = 0, cbMaxData = 0;
  LONG l = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cValues,
                            &cchMaxName, &cbMaxData, nullptr, nullptr);
  if (l != ERROR_SUCCESS) Fail(keyText + ": " + ErrorText(l));
  std::vector<ValueData> values;
  std::vector<WCHAR> name(cchMaxName + 1);
  std::vector<BYTE> data(cbMaxData);
  for (DWORD i = 0;; ++i) {
    DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), dwType = 0;
    l = RegEnumValueW(hKey, i, name.data(), &cch, nullptr, &dwType, data.data(), &cb);
    if (l == ERROR_NO_MORE_ITEMS) break;
    if (l == ERROR_MORE_DATA) {  // changed since the key was measured: measure again
      return ReadValues(hKey, keyText);
    }
    if (l != ERROR_SUCCESS) Fail(keyText + ": " + ErrorText(l));
    values.push_back({std::u16string(name.data(), cch), dwType,
                      std::vector<BYTE>(data.begin(), data.begin() + cb)});
  }
  return values;
}

std::vector<std::u16string> ReadSubkeys(HKEY hKey, const std::string& keyText) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR sz[MVFXRT_REG_MAX_KEY_NAME + 1];
    DWORD cch = MVFXRT_REG_MAX_KEY_NAME + 1;
    LONG l = RegEnumKeyExW(hKey, i, sz, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l == ERROR_NO_MORE_ITEMS) break;
    if (l != ERROR_SUCCESS) Fail(keyText + ": " + ErrorText(l));
    names.emplace_back(sz, cch);
  }
  return names;
}

// ---- import -------------------------------------------------------------

LONG ApplySection(const RegSection& section, const std::string& file) {
  if (section.bDelete) {
    LONG l = RegDeleteTreeW(section.hHive, section.path.c_str());
    return l == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : l;
  }
  HKEY hKey = nullptr;
  LONG l = RegCreateKeyExW(section.hHive, section.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
  if (l != ERROR_SUCCESS) return l;
  for (const auto& value : section.values) {
    if (value.bDelete) {
      l = RegDeleteValueW(hKey, value.name.c_str());
      if (l == ERROR_FILE_NOT_FOUND) l = ERROR_SUCCESS;
    } else {
      l = RegSetValueExW(hKey, value.name.c_str(), 0, value.dwType, value.data.data(),
                         static_cast<DWORD>(value.data.size()));
    }
    if (l != ERROR_SUCCESS) {
      std::fprintf(stderr, "mvfx reg: %s:%d: cannot write the value: %s\n", file.c_str(),
                   value.nLine, ErrorText(l).c_str());
      RegCloseKey(hKey);
      return l;
    }
  }
  RegCloseKey(hKey);
  return ERROR_SUCCESS;
}

void Import(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail(file + ": cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<RegSection> sections;
  RegFault fault;
  if (!ParseRegFile(bytes, &sections, &fault))
    Fail(file + ":" + std::to_string(fault.nLine) + ": " + fault.message + "; nothing was written");

  // One transaction per hive that the file touches, machine hive first.
  std::vector<HKEY> hives;
  for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    for (const auto& s : sections)
      if (s.hHive == hHive) {
        hives.push_back(hHive);
        break;
      }
  auto rollback = [&hives](size_t n) {
    for (size_t i = 0; i < n; ++i) MvfxRtRegEndTransaction(hives[i], FALSE);
  };
  for (size_t i = 0; i < hives.size(); ++i) {
    LONG l = MvfxRtRegBeginTransaction(hives[i]);
    if (l != ERROR_SUCCESS) {
      rollback(i);
      Fail(Narrow(HiveName(hives[i])) + ": " + ErrorText(l) + "; nothing was written");
    }
  }
  for (const auto& section : sections) {
    LONG l = ApplySection(section, file);
    if (l != ERROR_SUCCESS) {
      rollback(hives.size());
      Fail(file + ":" + std::to_string(section.nLine) + ": cannot write " +
           KeyText(section.hHive, section.path) + ": " + ErrorText(l) + "; nothing was written");
    }
  }
  for (size_t i = 0; i < hives.size(); ++i) {
    LONG l = MvfxRtRegEndTransaction(hives[i], TRUE);
    if (l != ERROR_SUCCESS) {
      rollback(hives.size());  // the later hives' transactions are still open
      Fail(Narrow(HiveName(hives[i])) + ": the changes cannot be committed: " + ErrorText(l));
    }
  }
}

// ---- export -------------------------------------------------------------

// The text format has no escape for a line break inside a name.
void CheckNameFits(const std::u16string& name, const std::string& keyText) {
  if (name.find_first_of(u"\r\n") != std::u16string::npos)
    Fail(keyText + ": the name \"" + Narrow(name) +
         "\" holds a line break, which .reg text cannot carry; nothing was exported");
}

void ExportKey(HKEY hKey, HKEY hHive, const std::u16string& path, const char16_t* pszEol,
               std::u16string* pOut) {
  std::string keyText = KeyText(hHive, path);
  CheckNameFits(path, keyText);
  *pOut += FormatSectionLine(hHive, path);
  *pOut += pszEol;
  for (const auto& v : ReadValues(hKey, keyText)) {
    CheckNameFits(v.name, keyText);
    *pOut += FormatValueLine(v.name, v.dwType, v.data.data(), v.data.size(), pszEol);
    *pOut += pszEol;
  }
  *pOut += pszEol;
  for (const auto& name : ReadSubkeys(hKey, keyText)) {
    HKEY hSub = nullptr;
    LONG l = RegOpenKeyExW(hKey, name.c_str(), 0, KEY_READ, &hSub);
    if (l == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (l != ERROR_SUCCESS) Fail(keyText + "\\" + Narrow(name) + ": " + ErrorText(l));
    ExportKey(hSub, hHive, path.empty() ? name : path + u"\\" + name, pszEol, pOut);
    RegCloseKey(hSub);
  }
}

void Export(const std::string& key, const std::string& file, bool bUtf8) {
  HKEY hHive;
  std::u16string path;
  HKEY hKey = OpenArgument(key, KEY_READ, &hHive, &path);
  // Files end their lines as the registry editor does; standard output uses
  // the system's line ends.
  const char16_t* pszEol = file.empty() ? u"\n" : u"\r\n";
  std::u16string text = Widen(kRegHeader);
  text += pszEol;
  text += pszEol;
  ExportKey(hKey, hHive, path, pszEol, &text);
  RegCloseKey(hKey);
  if (file.empty()) {
    std::string bytes = EncodeText(text, false);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::string bytes = EncodeText(text, !bUtf8);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail(file + ": cannot be written");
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

std::u16string Utf16Data(const std::vector<BYTE>& data) {
  std::u16string s;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return s;
}

std::string DisplayData(const ValueData& v) {
  const auto& d = v.data;
  char sz[64];
  switch (v.dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = Utf16Data(d);
      while (!s.empty() && s.back() == 0) s.pop_back();
      return Narrow(s);
    }
    case REG_MULTI_SZ: {
      std::u16string s = Utf16Data(d);
      while (!s.empty() && s.back() == 0) s.pop_back();
      std::string out;
      for (char16_t c : s) out += c == 0 ? std::string("\\0") : Narrow(std::u16string(1, c));
      return out;
    }
    case REG_DWORD:
      if (d.size() == 4) {
        DWORD dw = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<DWORD>(d[3]) << 24);
        std::snprintf(sz, sizeof sz, "0x%x (%u)", static_cast<unsigned>(dw),
                      static_cast<unsigned>(dw));
        return sz;
      }
      break;
    case REG_QWORD:
      if (d.size() == 8) {
        unsigned long long qw = 0;
        for (int i = 7; i >= 0; --i) qw = (qw << 8) | d[i];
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
  std::u16string path;
  HKEY hKey = OpenArgument(key, KEY_READ, &hHive, &path);
  std::string keyText = KeyText(hHive, path);
  std::printf("%s\n", keyText.c_str());
  for (const auto& v : ReadValues(hKey, keyText)) {
    std::string name = v.name.empty() ? "(Default)" : Narrow(v.name);
    std::printf("    %s    %s    %s\n", name.c_str(), TypeName(v.dwType).c_str(),
                DisplayData(v).c_str());
  }
  std::vector<std::u16string> subkeys = ReadSubkeys(hKey, keyText);
  if (!subkeys.empty()) std::printf("\n");
  for (const auto& name : subkeys) std::printf("%s\\%s\n", keyText.c_str(), Narrow(name).c_str());
  std::fflush(stdout);
  RegCloseKey(hKey);
}

}  // namespace
}  // namespace reg

void AddRegCommands(CLI::App& app) {
  using namespace reg;
  CLI::App* regCmd = app.add_subcommand(
      "reg", "Reads and writes the registry hives with the registry editor's .reg text");
  regCmd->require_subcommand(1);

  auto* importCmd = regCmd->add_subcommand(
      "import", "Applies every change of a .reg file (version 5.00) in one transaction");
  auto importFile = std::make_shared<std::string>();
  importCmd->add_option("FILE", *importFile, ".reg file, UTF-16LE with BOM or UTF-8")->required();
  importCmd->callback([importFile] { Import(*importFile); });

  auto* exportCmd = regCmd->add_subcommand(
      "export", "Writes KEY and its subkeys as .reg text to FILE or standard output");
  auto exportKey = std::make_shared<std::string>();
  auto exportFile = std::make_shared<std::string>();
  auto exportUtf8 = std::make_shared<bool>(false);
  exportCmd->add_option("KEY", *exportKey, "HKEY_LOCAL_MACHINE\\... or HKLM\\..., HKCU\\...")
      ->required();
  exportCmd->add_option("FILE", *exportFile, "output file (UTF-16LE with BOM unless --utf8)");
  exportCmd->add_flag("--utf8", *exportUtf8, "write the file as UTF-8 without BOM");
  exportCmd->callback(
      [exportKey, exportFile, exportUtf8] { Export(*exportKey, *exportFile, *exportUtf8); });

  auto* queryCmd = regCmd->add_subcommand("query", "Lists the values and subkeys of KEY");
  auto queryKey = std::make_shared<std::string>();
  queryCmd->add_option("KEY", *queryKey, "HKEY_LOCAL_MACHINE\\... or HKLM\\..., HKCU\\...")
      ->required();
  queryCmd->callback([queryKey] { Query(*queryKey); });
}

}  // namespace mvfx::tool
