// Import and export of .reg text: see reg_io.h.
#include "reg_io.h"

#include "tool_common.h"

#include "result_names.h"

namespace mvfx::tool::reg {
namespace {

// Closes a key handle whatever the way out.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY hKey) : hKey_(hKey) {}
  ~KeyCloser() { RegCloseKey(hKey_); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY hKey_;
};

// Runs body; a failed allocation becomes a failure with its message.
template <typename Body>
bool NoThrow(std::string* pMessage, const char* pszWhere, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    try {
      *pMessage = std::string(pszWhere) + ": out of memory";
    } catch (...) {
      pMessage->clear();
    }
    return false;
  }
}

// ---- import -------------------------------------------------------------

LONG ApplySection(const RegSection& section, const std::string& file, std::string* pMessage) {
  if (section.bDelete) {
    LONG l = RegDeleteTreeW(section.hHive, section.path.c_str());
    return l == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : l;
  }
  HKEY hKey = nullptr;
  LONG l = RegCreateKeyExW(section.hHive, section.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &hKey, nullptr);
  if (l != ERROR_SUCCESS) return l;
  KeyCloser closer(hKey);
  for (const auto& value : section.values) {
    if (value.bDelete) {
      l = RegDeleteValueW(hKey, value.name.c_str());
      if (l == ERROR_FILE_NOT_FOUND) l = ERROR_SUCCESS;
    } else {
      l = RegSetValueExW(hKey, value.name.c_str(), 0, value.dwType, value.data.data(),
                         static_cast<DWORD>(value.data.size()));
    }
    if (l != ERROR_SUCCESS) {
      *pMessage = file + ":" + std::to_string(value.nLine) +
                  ": cannot write the value: " + tool::RegistryErrorText(l, section.hHive) + "\n";
      return l;
    }
  }
  return ERROR_SUCCESS;
}

// Ends every open transaction of hives[0..n) without its changes.
void RollBack(const std::vector<HKEY>& hives, size_t n) {
  for (size_t i = 0; i < n; ++i) MvfxRtRegEndTransaction(hives[i], FALSE);
}

bool Import(std::string_view bytes, const std::string& file, std::string* pMessage) {
  std::vector<RegSection> sections;
  RegFault fault;
  if (!ParseRegFile(bytes, &sections, &fault)) {
    *pMessage =
        file + ":" + std::to_string(fault.nLine) + ": " + fault.message + "; nothing was written";
    return false;
  }
  std::vector<HKEY> hives;
  hives.reserve(2);
  for (HKEY hHive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    for (const auto& s : sections)
      if (s.hHive == hHive) {
        hives.push_back(hHive);
        break;
      }
  for (size_t i = 0; i < hives.size(); ++i) {
    LONG l = MvfxRtRegBeginTransaction(hives[i]);
    if (l != ERROR_SUCCESS) {
      RollBack(hives, i);
      *pMessage = Narrow(HiveName(hives[i])) + ": " + tool::RegistryErrorText(l, hives[i]) +
                  "; nothing was written";
      return false;
    }
  }
  // From here every way out ends the open transactions.
  bool bApplied = NoThrow(pMessage, file.c_str(), [&] {
    for (const auto& section : sections) {
      std::string valueMessage;
      LONG l = ApplySection(section, file, &valueMessage);
      if (l != ERROR_SUCCESS) {
        *pMessage = valueMessage + file + ":" + std::to_string(section.nLine) + ": cannot write " +
                    KeyText(section.hHive, section.path) + ": " +
                    tool::RegistryErrorText(l, section.hHive) + "; nothing was written";
        return false;
      }
    }
    return true;
  });
  if (!bApplied) {
    RollBack(hives, hives.size());
    if (pMessage->empty()) *pMessage = "out of memory; nothing was written";
    return false;
  }
  for (size_t i = 0; i < hives.size(); ++i) {
    LONG l = MvfxRtRegEndTransaction(hives[i], TRUE);
    if (l != ERROR_SUCCESS) {
      // The later hives' transactions are still open; the earlier ones are in.
      for (size_t j = i + 1; j < hives.size(); ++j) MvfxRtRegEndTransaction(hives[j], FALSE);
      NoThrow(pMessage, "commit", [&] {
        *pMessage = Narrow(HiveName(hives[i])) +
                    ": the changes cannot be committed: " + tool::RegistryErrorText(l, hives[i]);
        return false;
      });
      return false;
    }
  }
  return true;
}

// ---- export -------------------------------------------------------------

// Walks a key tree depth first. With a sink it writes the text; without one
// it only checks that every name can be carried.
class Exporter {
 public:
  Exporter(HKEY hHive, const WCHAR* pszEol, RegTextSink* pSink, std::string* pMessage)
      : hHive_(hHive), pszEol_(pszEol), pSink_(pSink), pMessage_(pMessage) {}

  // path: the key's stored path below the hive, extended and restored as the
  // walk goes down and up; depth: its level below the hive's root.
  bool Key(HKEY hKey, std::basic_string<WCHAR>& path, size_t depth) {
    if (depth > MVFXRT_REG_MAX_KEY_DEPTH)
      return Fail(KeyText(hHive_, path) + ": deeper than 512 levels, which .reg text cannot carry");
    if (pSink_ && (!Put(FormatSectionLine(hHive_, path)) || !Put(pszEol_))) return false;
    {
      std::vector<ValueData> values;
      LONG l = ReadKeyValues(hKey, &values);
      if (l != ERROR_SUCCESS)
        return Fail(KeyText(hHive_, path) + ": " + tool::RegistryErrorText(l, hHive_));
      for (const auto& v : values) {
        if (!NameFits(v.name, path)) return false;
        if (pSink_ &&
            (!Put(FormatValueLine(v.name, v.dwType, v.data.data(), v.data.size(), pszEol_)) ||
             !Put(pszEol_)))
          return false;
      }
    }
    if (!Put(pszEol_)) return false;
    std::vector<std::basic_string<WCHAR>> names;
    LONG l = ReadSubkeyNames(hKey, &names);
    if (l != ERROR_SUCCESS)
      return Fail(KeyText(hHive_, path) + ": " + tool::RegistryErrorText(l, hHive_));
    for (const auto& name : names) {
      if (!NameFits(name, path)) return false;
      HKEY hSub = nullptr;
      l = RegOpenKeyExW(hKey, name.c_str(), 0, KEY_READ, &hSub);
      if (l == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
      if (l != ERROR_SUCCESS)
        return Fail(KeyText(hHive_, path) + "\\" + Narrow(name) + ": " +
                    tool::RegistryErrorText(l, hHive_));
      KeyCloser closer(hSub);
      size_t keep = path.size();
      if (!path.empty()) path += u'\\';
      path += name;
      bool bOk = Key(hSub, path, depth + 1);
      path.resize(keep);
      if (!bOk) return false;
    }
    return true;
  }

  // The text format has no escape for a line break inside a name.
  bool NameFits(const std::basic_string<WCHAR>& name, const std::basic_string<WCHAR>& path) {
    if (name.find_first_of(WTEXT("\r\n")) == std::basic_string<WCHAR>::npos) return true;
    return Fail(KeyText(hHive_, path) + ": the name \"" + Narrow(name) +
                "\" holds a line break, which .reg text cannot carry; nothing was exported");
  }

 private:
  bool Fail(std::string message) {
    *pMessage_ = std::move(message);
    return false;
  }

  bool Put(std::basic_string_view<WCHAR> text) {
    if (!pSink_ || pSink_->Write(text)) return true;
    return Fail("the text cannot be written; the export is incomplete");
  }

  HKEY hHive_;
  const WCHAR* pszEol_;
  RegTextSink* pSink_;
  std::string* pMessage_;
};

}  // namespace

std::string KeyText(HKEY hHive, const std::basic_string<WCHAR>& path) {
  std::basic_string<WCHAR> s = HiveName(hHive);
  if (!path.empty()) s += WTEXT("\\") + path;
  return Narrow(s);
}

LONG ReadKeyValues(HKEY hKey, std::vector<ValueData>* pValues) {
  try {
    for (;;) {
      pValues->clear();
      DWORD cValues = 0, cchMaxName = 0, cbMaxData = 0;
      LONG l = RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &cValues, &cchMaxName, &cbMaxData, nullptr, nullptr);
      if (l != ERROR_SUCCESS) return l;
      std::vector<WCHAR> name(cchMaxName + 1);
      std::vector<BYTE> data(cbMaxData);
      bool bChanged = false;
      for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size());
        DWORD dwType = 0;
        l = RegEnumValueW(hKey, i, name.data(), &cch, nullptr, &dwType, data.data(), &cb);
        if (l == ERROR_NO_MORE_ITEMS) break;
        if (l == ERROR_MORE_DATA) {  // changed since the key was measured: measure again
          bChanged = true;
          break;
        }
        if (l != ERROR_SUCCESS) return l;
        pValues->push_back({std::basic_string<WCHAR>(name.data(), cch), dwType,
                            std::vector<BYTE>(data.begin(), data.begin() + cb)});
      }
      if (!bChanged) return ERROR_SUCCESS;
    }
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG ReadSubkeyNames(HKEY hKey, std::vector<std::basic_string<WCHAR>>* pNames) {
  try {
    pNames->clear();
    for (DWORD i = 0;; ++i) {
      WCHAR sz[MVFXRT_REG_MAX_KEY_NAME + 1];
      DWORD cch = MVFXRT_REG_MAX_KEY_NAME + 1;
      LONG l = RegEnumKeyExW(hKey, i, sz, &cch, nullptr, nullptr, nullptr, nullptr);
      if (l == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (l != ERROR_SUCCESS) return l;
      pNames->emplace_back(sz, cch);
    }
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool ImportRegBytes(std::string_view bytes, const std::string& file, std::string* pMessage) {
  return NoThrow(pMessage, file.c_str(), [&] { return Import(bytes, file, pMessage); });
}

bool StreamSink::Write(std::basic_string_view<WCHAR> text) {
  if (bUtf16_ && !bStarted_ && std::fwrite("\xFF\xFE", 1, 2, pStream_) != 2) return false;
  bStarted_ = true;
  std::string bytes = EncodeText(text, bUtf16_);
  if (bUtf16_) bytes.erase(0, 2);  // the byte order mark went first
  return std::fwrite(bytes.data(), 1, bytes.size(), pStream_) == bytes.size();
}

bool ExportRegKey(HKEY hKey, HKEY hHive, const std::basic_string<WCHAR>& path, const WCHAR* pszEol,
                  RegTextSink& sink, std::string* pMessage) {
  return NoThrow(pMessage, "export", [&] {
    std::basic_string<WCHAR> walk = path;
    size_t depth = 0;
    if (!path.empty()) {
      depth = 1;
      for (WCHAR c : path) depth += c == u'\\';
    }
    Exporter check(hHive, pszEol, nullptr, pMessage);
    if (!check.NameFits(path, path) || !check.Key(hKey, walk, depth)) return false;
    std::basic_string<WCHAR> header = Widen(kRegHeader);
    header += pszEol;
    header += pszEol;
    if (!sink.Write(header)) {
      *pMessage = "the text cannot be written; the export is incomplete";
      return false;
    }
    return Exporter(hHive, pszEol, &sink, pMessage).Key(hKey, walk, depth);
  });
}

}  // namespace mvfx::tool::reg
