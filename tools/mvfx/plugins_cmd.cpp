// mvfx plugins: installs and removes catalogue entries and shows a product's
// catalogue as the manager reads it, with the reason for every entry it
// leaves out. The key path, the record and its size are the SDK's
// (mvfx/catalogue.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "model/catalogue.h"
#include "reg_format.h"
#include "result_names.h"
#include "tool_common.h"

namespace mvfx::tool {
namespace {

std::basic_string<WCHAR> Wide(const std::string& s) { return reg::Widen(s); }
std::string Narrow(const WCHAR* psz) { return reg::Narrow(psz); }

// Ends the command under the name "plugins". It does not return, so callers use their values right
// after a check without an else branch. Wrong arguments pass kExitUsage; everything else keeps
// kExitFailed.
[[noreturn]] void Fail(const std::string& message, int nExit = kExitFailed) {
  tool::Fail("plugins", message, nExit);
}

const std::string kProductRule =
    "--product must have 1 to " + std::to_string(PIN_PRODUCT_NAME_MAX_CCH) + " characters";

// The product's plug-ins key below HKEY_LOCAL_MACHINE, built as the manager
// builds it; a product name that the manager could never open is a usage
// error.
std::basic_string<WCHAR> PlugInsKeyPath(const std::string& product) {
  // The path in szPath is read only after BuildPlugInsKeyPath has succeeded, since Fail does not
  // come back. An empty name is refused before the builder is asked.
  std::basic_string<WCHAR> wide = Wide(product);
  WCHAR szPath[PIN_PLUGINS_KEY_MAX_CCH + 1];
  if (wide.empty() || !BuildPlugInsKeyPath(wide.c_str(), szPath)) Fail(kProductRule, kExitUsage);
  return szPath;
}

// For messages only: the registry calls take the root key as a separate argument and the path
// without this prefix.
std::string KeyText(const std::basic_string<WCHAR>& path) {
  return "HKEY_LOCAL_MACHINE\\" + Narrow(path.c_str());
}

// The values of "plugins add" as the option parser fills them in. A numeric option that is not
// given stays 0 and is written to the record as 0.
struct AddOptions {
  std::string product;
  std::string key;
  std::string lib;
  uint32_t id = 0;
  uint32_t category = 0;
  uint32_t order = 0;
  uint32_t formatIndex = 0;
  uint32_t sizeIndex = 0;
};

// The subkey of an entry: the name given, or "PlugIn<id>".
std::basic_string<WCHAR> EntryKeyName(const std::string& key, uint32_t id) {
  // With id 7 and no --key the subkey is "PlugIn7", so adding the same id again writes to the same
  // key. Under different --key names, several entries can carry one id.
  std::basic_string<WCHAR> name =
      key.empty() ? WTEXT("PlugIn") + Wide(std::to_string(id)) : Wide(key);
  // A backslash would make the name a path of nested keys instead of one subkey directly below the
  // plug-ins key. The limit of 254 matches the walk in RunList, which stops at a name of 255
  // characters.
  if (name.empty() || name.size() > 254 || name.find(u'\\') != std::basic_string<WCHAR>::npos)
    Fail("--key must be one subkey name of 1 to 254 characters", kExitUsage);
  return name;
}

// Warns when LoadLibraryW, searching as it does in this environment, would
// not find the library; a bare name may still be found by the system's own
// library search when the manager loads it.
void CheckLibraryIsFound(const std::basic_string<WCHAR>& lib, const std::string& text) {
  char szFound[1024];
  DWORD cb = sizeof szFound;
  // Only the result code matters here; the path found is not used. ERROR_MORE_DATA therefore
  // counts as found: the library is there and only its path is too long for the buffer.
  DWORD dw = MvfxRtFindModule(lib.c_str(), szFound, &cb);
  if (dw == ERROR_SUCCESS || dw == ERROR_MORE_DATA) return;
  // A name with either kind of slash is a path: "Library.dll" is bare, "sub\Library.dll" is not.
  bool bBareName = lib.find_first_of(WTEXT("/\\")) == std::basic_string<WCHAR>::npos;
  std::string where;
  if (SystemRegistry()) {
    // The system's loader: a path as it stands, a bare name in the
    // program's folder, the system folders and PATH.
    where = bBareName ? "not in the program's folder, the system folders or PATH" : "no such file";
  } else {
    // A variable that is set but empty is reported like one that is not set.
    const char* pszPath = std::getenv("MVFX_MODULE_PATH");
    std::string folders = pszPath && pszPath[0] ? std::string("MVFX_MODULE_PATH (") + pszPath + ")"
                                                : std::string("MVFX_MODULE_PATH (not set)");
    where = lib[0] == u'/' ? std::string("no such file")
                           : "not in " + folders + " nor in the installation's module folder";
    if (bBareName) where += "; only the system's library search is left";
  }
  // A warning, not a failure: RunAdd has already written the entry, and the library may be
  // installed afterwards.
  Warn("plugins", text + " cannot be found where the manager will look: " + where +
                      ". The entry is written; install the library before the manager is opened");
}

// Checks the product, the library name and the subkey name before the first registry call, so a
// usage error leaves the registry untouched.
void RunAdd(const AddOptions& o) {
  std::basic_string<WCHAR> keyPath = PlugInsKeyPath(o.product);
  std::basic_string<WCHAR> lib = Wide(o.lib);
  // The length must stay below PLUGIN_LIB_PATH_CCH, because one place in the record's array is
  // kept for the terminating zero.
  if (lib.empty() || lib.size() >= PLUGIN_LIB_PATH_CCH)
    Fail("--lib must have 1 to " + std::to_string(PLUGIN_LIB_PATH_CCH - 1) + " characters",
         kExitUsage);
  std::basic_string<WCHAR> path = keyPath + WTEXT("\\") + EntryKeyName(o.key, o.id);

  // The braces set the whole record to zero. The copy of the path below brings no terminator of
  // its own, so the zero after it, and the unused rest of the array, come from here.
  PlugInRegInfo info{};
  info.dwSize = PLUGIN_REG_INFO_SIZE;
  info.dwPlugInId = o.id;
  info.dwCategory = o.category;
  std::memcpy(info.szLibPath, lib.data(), lib.size() * sizeof(WCHAR));
  info.dwOrder = o.order;
  info.dwFormatIndex = o.formatIndex;
  info.dwSizeIndex = o.sizeIndex;

  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  // Opens the key when it exists and creates it, with missing parents, when it does not.
  // dwDisposition tells which of the two happened and so chooses between "added" and "replaced" in
  // the output.
  LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE, nullptr, &hKey, &dwDisposition);
  if (l != ERROR_SUCCESS)
    Fail("cannot create the key " + KeyText(path) + ": " +
         RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  l = RegSetValueExW(hKey, kPlugInRegInfoValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&info),
                     sizeof info);
  // Closed before the result is looked at, so the handle is released on both paths; l still holds
  // the result of the write.
  RegCloseKey(hKey);
  if (l != ERROR_SUCCESS)
    Fail("cannot write PlugInRegInfo: " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
  std::printf("%s plug-in %u (%s) as %s\n",
              dwDisposition == REG_CREATED_NEW_KEY ? "added" : "replaced", o.id, o.lib.c_str(),
              KeyText(path).c_str());
  std::fflush(stdout);
  CheckLibraryIsFound(lib, o.lib);
}

// Removes every entry of the product whose record names the plug-in id
// (whatever the subkey is called), or the one subkey given with --key.
void RunRemove(const std::string& product, uint32_t id, bool bById, const std::string& key) {
  std::basic_string<WCHAR> keyPath = PlugInsKeyPath(product);
  if (!HiveExists(HKEY_LOCAL_MACHINE))
    Fail("no catalogue of " + product + " (the machine hive does not exist yet); nothing removed");
  HKEY hKey = nullptr;
  // One handle serves for the enumeration, for reading the entries and for deleting them, hence
  // the wide access.
  LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &hKey);
  if (l == ERROR_FILE_NOT_FOUND) Fail("no catalogue of " + product + "; nothing removed");
  if (l != ERROR_SUCCESS) Fail(KeyText(keyPath) + ": " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));

  // The names are collected first and deleted after the walk. Deleting inside it would shift the
  // indexes: with entry 2 gone, the old entry 3 becomes 2 and the step to index 3 would miss it.
  std::vector<std::basic_string<WCHAR>> names;
  if (!bById) {
    names.push_back(EntryKeyName(key, 0));
  } else {
    for (DWORD i = 0;; ++i) {
      WCHAR szName[256] = {};
      // Set anew in each round, since the call overwrites it with the length of the name. A
      // registry key name has at most 255 characters, so 256 with the terminator holds any of
      // them; RunList deliberately allows one less.
      DWORD cch = 256;
      l = RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
      if (l == ERROR_NO_MORE_ITEMS) break;
      if (l != ERROR_SUCCESS) {
        RegCloseKey(hKey);
        Fail(KeyText(keyPath) + ": " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));
      }
      alignas(4) BYTE abValue[PLUGIN_REG_INFO_SIZE];
      HKEY hSub = nullptr;
      LONG lError = ERROR_SUCCESS;
      // Entries the manager skips are matched too: their id field is still
      // what the installer wrote.
      CatalogueVerdict verdict = ReadCatalogueEntry(hKey, szName, abValue, &hSub, &lError);
      if (hSub) RegCloseKey(hSub);
      // In these cases there is no record whose id could be compared. Other verdicts go on to the
      // comparison, and CheckPlugInRegInfo is not asked here, unlike in RunList.
      if (verdict == CatalogueVerdict::CannotOpen || verdict == CatalogueVerdict::NoValue ||
          verdict == CatalogueVerdict::TooLong)
        continue;
      PlugInRegInfo info;
      std::memcpy(&info, abValue, sizeof info);
      if (info.dwPlugInId == id) names.emplace_back(szName);
    }
  }
  int nRemoved = 0;
  for (const auto& name : names) {
    // Deletes the subkey with everything below it. When a later deletion fails, the entries
    // already removed stay removed.
    l = RegDeleteTreeW(hKey, name.c_str());
    // A subkey that is not there is not counted. With --key this is how a wrong name shows:
    // nRemoved stays 0 and the command fails at the end.
    if (l == ERROR_FILE_NOT_FOUND) continue;
    if (l != ERROR_SUCCESS) {
      RegCloseKey(hKey);
      Fail("cannot remove " + KeyText(keyPath + WTEXT("\\") + name) + ": " +
           RegistryErrorText(l, HKEY_LOCAL_MACHINE));
    }
    ++nRemoved;
    std::printf("removed %s\n", KeyText(keyPath + WTEXT("\\") + name).c_str());
  }
  RegCloseKey(hKey);
  std::fflush(stdout);
  if (nRemoved == 0)
    Fail(std::string("no entry of ") + product + " " +
         (bById ? "has plug-in id " + std::to_string(id) : "is named " + key) +
         "; nothing removed");
}

// Opens with the same count line that ends a normal list, so an empty catalogue reports its
// numbers too. RunList uses it when the hive is missing, when the key is missing, and when the
// walk found neither an accepted nor a skipped entry.
void PrintInstallHint(const std::string& product) {
  std::printf(
      "0 plug-in(s), 0 skipped\n"
      "No plug-ins are installed for %s. Install them with\n"
      "  mvfx plugins add --product %s --id N --lib Library.dll\n"
      "or import an installer's file with 'mvfx reg import FILE.reg' (install/plugins.reg is a "
      "sample).\n",
      product.c_str(), product.c_str());
}

// A missing catalogue is an ordinary answer here and gets the install hint, while RunRemove treats
// it as a failure.
void RunList(const std::string& product) {
  std::basic_string<WCHAR> path = PlugInsKeyPath(product);
  std::printf("catalogue of %s (%s), in the order the manager reads it:\n", product.c_str(),
              KeyText(path).c_str());
  // Reading creates nothing: without the machine hive there is no catalogue.
  if (!HiveExists(HKEY_LOCAL_MACHINE)) {
    PrintInstallHint(product);
    return;
  }
  HKEY hKey = nullptr;
  LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey);
  if (l == ERROR_FILE_NOT_FOUND) {
    PrintInstallHint(product);
    return;
  }
  if (l != ERROR_SUCCESS) Fail(KeyText(path) + ": " + RegistryErrorText(l, HKEY_LOCAL_MACHINE));

  int nAccepted = 0, nSkipped = 0;
  std::vector<std::string> settingsKeys;
  for (DWORD i = 0;; ++i) {
    WCHAR szName[256] = {};
    // The count includes the terminator, so names of up to 254 characters fit. A longer one gives
    // ERROR_MORE_DATA, which ends the walk below.
    DWORD cch = 255;
    l = RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l == ERROR_NO_MORE_ITEMS) break;
    if (l != ERROR_SUCCESS) {
      std::printf(
          "  #%u: the walk stops here: %s (error %s); later entries are never read\n",
          static_cast<unsigned>(i),
          l == ERROR_MORE_DATA ? "a subkey name of 255 characters or more" : "enumeration failed",
          Win32ErrorText(static_cast<DWORD>(l)).c_str());
      // Leaves the loop without failing, so the entries read so far still get their summary.
      break;
    }
    alignas(4) BYTE abValue[PLUGIN_REG_INFO_SIZE];
    HKEY hSub = nullptr;
    LONG lError = ERROR_SUCCESS;
    CatalogueVerdict verdict = ReadCatalogueEntry(hKey, szName, abValue, &hSub, &lError);
    if (hSub) RegCloseKey(hSub);
    // The contents are checked only when the entry could be read; a failed read keeps its own
    // verdict for the output.
    if (verdict == CatalogueVerdict::Accepted) verdict = CheckPlugInRegInfo(abValue);
    PlugInRegInfo info;
    // Copied whatever the verdict, but the fields mean something only for an accepted entry, and
    // only that branch reads them.
    std::memcpy(&info, abValue, sizeof info);
    if (verdict == CatalogueVerdict::Accepted) {
      ++nAccepted;
      std::printf(
          "  %s: id %u, category %u, order %u, format index %u, size index %u, library %s\n",
          Narrow(szName).c_str(), static_cast<unsigned>(info.dwPlugInId),
          static_cast<unsigned>(info.dwCategory), static_cast<unsigned>(info.dwOrder),
          static_cast<unsigned>(info.dwFormatIndex), static_cast<unsigned>(info.dwSizeIndex),
          Narrow(info.szLibPath).c_str());
    } else if (verdict == CatalogueVerdict::NoValue && lError == ERROR_FILE_NOT_FOUND) {
      // No "PlugInRegInfo" at all: a plug-in keeps its machine-wide settings
      // in a key of its own beside the entries. The manager passes over it
      // as it does over a broken entry, but it is no entry: listed apart.
      settingsKeys.push_back(Narrow(szName));
    } else {
      // Settings keys are not counted: two good entries, one broken one and one settings key end
      // in "2 plug-in(s), 1 skipped".
      ++nSkipped;
      std::printf("  %s: skipped: %s", Narrow(szName).c_str(), CatalogueVerdictText(verdict));
      if (lError != ERROR_SUCCESS) std::printf(" (error %s)", Win32ErrorText(lError).c_str());
      std::printf("\n");
    }
  }
  RegCloseKey(hKey);
  if (!settingsKeys.empty()) {
    std::string names;
    for (const std::string& name : settingsKeys) names += (names.empty() ? "" : ", ") + name;
    std::printf("settings keys of plug-ins (no catalogue entry, not read as one): %s\n",
                names.c_str());
  }
  if (nAccepted == 0 && nSkipped == 0) {
    PrintInstallHint(product);
    return;
  }
  std::printf("%d plug-in(s), %d skipped\n", nAccepted, nSkipped);
}

}  // namespace

// Only declares the commands; the work runs in the callbacks, once the command line has been
// parsed.
void AddPluginsCommands(CLI::App& app) {
  CLI::App* plugins =
      app.add_subcommand("plugins", "Install, remove and list catalogue entries of a product");
  plugins->require_subcommand(1);

  // Static because the parser keeps references to these fields and fills them after this function
  // has returned. The callback can then use the object without capturing it.
  static AddOptions add;
  CLI::App* cmdAdd = plugins->add_subcommand("add", "Write one catalogue entry (PlugInRegInfo)");
  cmdAdd->add_option("--product", add.product, "Product name (selects the plug-ins key)")
      ->required();
  cmdAdd->add_option("--id", add.id, "Plug-in identifier")->required();
  cmdAdd->add_option("--lib", add.lib, "Library file name or full path")->required();
  cmdAdd->add_option("--category", add.category, "Plug-in category");
  cmdAdd->add_option("--order", add.order, "Order key");
  // Both ends of the range are allowed; a value outside 0 to 3 is refused during parsing, before
  // RunAdd runs.
  cmdAdd->add_option("--format-index", add.formatIndex, "Frame format asked for")
      ->check(CLI::Range(0, 3));
  cmdAdd->add_option("--size-index", add.sizeIndex, "Frame size asked for")
      ->check(CLI::Range(0, 3));
  cmdAdd->add_option("--key", add.key, "Subkey name (default: PlugIn<id>)");
  cmdAdd->callback([] { RunAdd(add); });

  static std::string removeProduct, removeKey;
  static uint32_t removeId = 0;
  CLI::App* cmdRemove = plugins->add_subcommand(
      "remove", "Remove the catalogue entries of a plug-in id (or the one subkey --key)");
  cmdRemove->add_option("--product", removeProduct, "Product name")->required();
  CLI::Option* optId = cmdRemove->add_option("--id", removeId, "Plug-in identifier");
  CLI::Option* optKey = cmdRemove->add_option("--key", removeKey, "Subkey name of the entry");
  // Giving both options is a parse error; giving neither is caught in the callback.
  optId->excludes(optKey);
  cmdRemove->callback([optId, optKey] {
    if (optId->count() == 0 && optKey->count() == 0) Fail("remove needs --id or --key", kExitUsage);
    // The count, not the value, tells whether --id was given, so "--id 0" is a valid request for
    // id 0.
    RunRemove(removeProduct, removeId, optId->count() != 0, removeKey);
  });

  static std::string listProduct;
  CLI::App* cmdList =
      plugins->add_subcommand("list", "Show a product's catalogue as the manager reads it");
  cmdList->add_option("--product", listProduct, "Product name")->required();
  cmdList->callback([] { RunList(listProduct); });
}

}  // namespace mvfx::tool
