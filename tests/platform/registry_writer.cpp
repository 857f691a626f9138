// Helper process of the registry process tests: writes one hive in a way that
// a test chooses, so that several processes can write at once and a writer can
// be killed in the middle of its changes.
//
//   registry_writer many NAME COUNT      COUNT values under HKLM\Stress\NAME
//                                        and one key per value under
//                                        HKLM\Stress\Keys, each its own change
//   registry_writer txn COUNT SIZE       in one transaction, COUNT values of
//                                        SIZE bytes under HKLM\Txn; prints
//                                        "ready" before the commit and waits
//                                        for a line on standard input
//   registry_writer churn SIZE           rewrites the values b0..b7 of
//                                        HKLM\Churn with SIZE bytes of one
//                                        pattern byte each, until killed
//   registry_writer set KEY NAME TEXT    the REG_SZ value NAME of HKLM\KEY
//   registry_writer delete KEY           deletes HKLM\KEY with its subkeys
//
// The hive folder comes from MVFX_REGISTRY_DIR. Exit status 0 on success.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conformance.h"
#include "mvfxrt/registry.h"

namespace {

WString Wide(const std::string& s) { return WString(s.begin(), s.end()); }

HKEY CreateKey(const std::string& path) {
  HKEY hKey = nullptr;
  LONG l = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &hKey, nullptr);
  if (l != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_writer: creating %s: %d\n", path.c_str(), static_cast<int>(l));
    std::exit(2);
  }
  return hKey;
}

void Check(LONG l, const char* what) {
  if (l != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_writer: %s: %d\n", what, static_cast<int>(l));
    std::exit(3);
  }
}

int Many(const std::string& name, int nCount) {
  HKEY hKey = CreateKey("Stress\\" + name);
  HKEY hKeys = CreateKey("Stress\\Keys");
  for (int i = 0; i < nCount; ++i) {
    DWORD dw = static_cast<DWORD>(i);
    WString value = Wide("v" + std::to_string(i));
    Check(RegSetValueExW(hKey, value.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), 4),
          "set");
    HKEY hSub = nullptr;
    Check(RegCreateKeyExW(hKeys, Wide(name + "-" + std::to_string(i)).c_str(), 0, nullptr, 0,
                          KEY_READ, nullptr, &hSub, nullptr),
          "create");
    RegCloseKey(hSub);
  }
  RegCloseKey(hKeys);
  RegCloseKey(hKey);
  return 0;
}

int Txn(int nCount, int cbSize) {
  MVFX_RUNTIME_ONLY(Check(MvfxRtRegBeginTransaction(HKEY_LOCAL_MACHINE), "begin"));
  HKEY hKey = CreateKey("Txn");
  std::vector<BYTE> data(static_cast<size_t>(cbSize), 0xA5);
  for (int i = 0; i < nCount; ++i) {
    WString value = Wide("v" + std::to_string(i));
    Check(RegSetValueExW(hKey, value.c_str(), 0, REG_BINARY, data.data(),
                         static_cast<DWORD>(data.size())),
          "set");
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 4;
  MVFX_RUNTIME_ONLY(Check(MvfxRtRegEndTransaction(HKEY_LOCAL_MACHINE, TRUE), "commit"));
  RegCloseKey(hKey);
  return 0;
}

int Churn(int cbSize) {
  HKEY hKey = CreateKey("Churn");
  std::vector<BYTE> data(static_cast<size_t>(cbSize));
  bool bAnnounced = false;
  for (unsigned i = 0;; ++i) {
    std::memset(data.data(), static_cast<int>(i & 0xFF), data.size());
    WString value = Wide("b" + std::to_string(i % 8));
    Check(RegSetValueExW(hKey, value.c_str(), 0, REG_BINARY, data.data(),
                         static_cast<DWORD>(data.size())),
          "set");
    if (!bAnnounced && i >= 8) {
      std::printf("ready\n");
      std::fflush(stdout);
      bAnnounced = true;
    }
  }
}

int SetText(const std::string& key, const std::string& name, const std::string& text) {
  HKEY hKey = CreateKey(key);
  WString value = Wide(text);
  Check(RegSetValueExW(hKey, Wide(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
        "set");
  RegCloseKey(hKey);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "many" && argc == 4) return Many(argv[2], std::atoi(argv[3]));
  if (mode == "txn" && argc == 4) return Txn(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "churn" && argc == 3) return Churn(std::atoi(argv[2]));
  if (mode == "set" && argc == 5) return SetText(argv[2], argv[3], argv[4]);
  if (mode == "delete" && argc == 3) {
    Check(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(argv[2]).c_str()), "delete");
    return 0;
  }
  std::fprintf(stderr,
               "usage: registry_writer many NAME COUNT | txn COUNT SIZE | churn SIZE | "
               "set KEY NAME TEXT | delete KEY\n");
  return 1;
}
