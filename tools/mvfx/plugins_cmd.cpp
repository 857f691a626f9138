// mvfx plugins: installs catalogue entries and shows a product's catalogue as
// the manager reads it, with the reason for every entry it leaves out.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "mgr/catalogue.h"
#include "reg_format.h"

namespace mvfx::tool {
namespace {

std::u16string Wide(const std::string& s) { return reg::Widen(s); }
std::string Narrow(const WCHAR* psz) { return reg::Narrow(psz); }

[[noreturn]] void Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "mvfx plugins: %s\n", message.c_str());
  throw CLI::RuntimeError(code);
}

std::u16string PlugInsKeyPath(const std::string& product) {
  return u"Software\\Morvanta Tech\\" + Wide(product) + u"\\PlugIns";
}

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

void RunAdd(const AddOptions& o) {
  // The manager builds "Software\Morvanta Tech\<product>\PlugIns" in 254
  // characters: a longer product name could never be opened.
  if (o.product.empty() || Wide(o.product).size() > 223)
    Fail("--product must have 1 to 223 characters");
  std::u16string lib = Wide(o.lib);
  if (lib.empty() || lib.size() > 255) Fail("--lib must have 1 to 255 characters");
  std::u16string key = o.key.empty() ? u"PlugIn" + Wide(std::to_string(o.id)) : Wide(o.key);
  if (key.size() > 254 || key.find(u'\\') != std::u16string::npos)
    Fail("--key must be one subkey name of at most 254 characters");

  PlugInRegInfo info{};
  info.dwSize = PLUGIN_REG_INFO_SIZE;
  info.dwPlugInId = o.id;
  info.dwCategory = o.category;
  std::memcpy(info.szLibPath, lib.data(), lib.size() * sizeof(WCHAR));
  info.dwOrder = o.order;
  info.dwFormatIndex = o.formatIndex;
  info.dwSizeIndex = o.sizeIndex;

  std::u16string path = PlugInsKeyPath(o.product) + u"\\" + key;
  HKEY hKey = nullptr;
  DWORD dwDisposition = 0;
  LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE, nullptr, &hKey, &dwDisposition);
  if (l != ERROR_SUCCESS)
    Fail("cannot create the key HKEY_LOCAL_MACHINE\\" + Narrow(path.c_str()) + " (error " +
         std::to_string(l) + ")");
  l = RegSetValueExW(hKey, kPlugInRegInfoValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&info),
                     sizeof info);
  RegCloseKey(hKey);
  if (l != ERROR_SUCCESS) Fail("cannot write PlugInRegInfo (error " + std::to_string(l) + ")");
  std::printf("%s plug-in %u (%s) as HKEY_LOCAL_MACHINE\\%s\n",
              dwDisposition == REG_CREATED_NEW_KEY ? "added" : "replaced", o.id, o.lib.c_str(),
              Narrow(path.c_str()).c_str());
}

void RunList(const std::string& product) {
  std::u16string path = PlugInsKeyPath(product);
  HKEY hKey = nullptr;
  LONG l = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hKey);
  if (l != ERROR_SUCCESS)
    Fail("no plug-ins key HKEY_LOCAL_MACHINE\\" + Narrow(path.c_str()) + " (error " +
             std::to_string(l) + "); a manager for this product cannot be opened",
         2);

  std::printf("catalogue of %s (HKEY_LOCAL_MACHINE\\%s), in the order the manager reads it:\n",
              product.c_str(), Narrow(path.c_str()).c_str());
  int nAccepted = 0, nSkipped = 0;
  for (DWORD i = 0;; ++i) {
    WCHAR szName[256] = {};
    DWORD cch = 255;
    l = RegEnumKeyExW(hKey, i, szName, &cch, nullptr, nullptr, nullptr, nullptr);
    if (l == ERROR_NO_MORE_ITEMS) break;
    if (l != ERROR_SUCCESS) {
      std::printf(
          "  #%u: the walk stops here: %s (error %ld); later entries are never read\n", i,
          l == ERROR_MORE_DATA ? "a subkey name of 255 characters or more" : "enumeration failed",
          static_cast<long>(l));
      break;
    }
    alignas(4) BYTE abValue[PLUGIN_REG_INFO_SIZE];
    HKEY hSub = nullptr;
    LONG lError = ERROR_SUCCESS;
    CatalogueVerdict verdict = ReadCatalogueEntry(hKey, szName, abValue, &hSub, &lError);
    if (hSub) RegCloseKey(hSub);
    if (verdict == CatalogueVerdict::Accepted) verdict = CheckPlugInRegInfo(abValue);
    PlugInRegInfo info;
    std::memcpy(&info, abValue, sizeof info);
    if (verdict == CatalogueVerdict::Accepted) {
      ++nAccepted;
      std::printf(
          "  %s: id %u, category %u, order %u, format index %u, size index %u, library %s\n",
          Narrow(szName).c_str(), info.dwPlugInId, info.dwCategory, info.dwOrder,
          info.dwFormatIndex, info.dwSizeIndex, Narrow(info.szLibPath).c_str());
    } else {
      ++nSkipped;
      std::printf("  %s: skipped: %s", Narrow(szName).c_str(), CatalogueVerdictText(verdict));
      if (lError != ERROR_SUCCESS) std::printf(" (error %ld)", static_cast<long>(lError));
      std::printf("\n");
    }
  }
  RegCloseKey(hKey);
  std::printf("%d plug-in(s), %d skipped\n", nAccepted, nSkipped);
}

}  // namespace

void AddPluginsCommands(CLI::App& app) {
  CLI::App* plugins =
      app.add_subcommand("plugins", "Install and list catalogue entries of a product");
  plugins->require_subcommand(1);

  static AddOptions add;
  CLI::App* cmdAdd = plugins->add_subcommand("add", "Write one catalogue entry (PlugInRegInfo)");
  cmdAdd->add_option("--product", add.product, "Product name (selects the plug-ins key)")
      ->required();
  cmdAdd->add_option("--id", add.id, "Plug-in identifier")->required();
  cmdAdd->add_option("--lib", add.lib, "Library file name or full path")->required();
  cmdAdd->add_option("--category", add.category, "Plug-in category");
  cmdAdd->add_option("--order", add.order, "Order key");
  cmdAdd->add_option("--format-index", add.formatIndex, "Frame format asked for")
      ->check(CLI::Range(0, 3));
  cmdAdd->add_option("--size-index", add.sizeIndex, "Frame size asked for")
      ->check(CLI::Range(0, 3));
  cmdAdd->add_option("--key", add.key, "Subkey name (default: PlugIn<id>)");
  cmdAdd->callback([] { RunAdd(add); });

  static std::string listProduct;
  CLI::App* cmdList =
      plugins->add_subcommand("list", "Show a product's catalogue as the manager reads it");
  cmdList->add_option("--product", listProduct, "Product name")->required();
  cmdList->callback([] { RunList(listProduct); });
}

}  // namespace mvfx::tool
