// Fixtures of the settings tests: a camera driver in the test process that
// keeps machine-hive keys for the manager as a real one does (registry
// requests 776 to 781 on the runtime's machine hive, with opaque 64-bit key
// values of its own), and a manager context with a camera record attached as
// attachment makes it.
#ifndef MVFX_TESTS_SETTINGS_SETTINGS_FIXTURES_H
#define MVFX_TESTS_SETTINGS_SETTINGS_FIXTURES_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/registry_sandbox.h"
#include "model/context.h"
#include "model/device.h"
#include "model/live_contexts.h"
#include "mvfx/driver.h"
#include "mvfxrt/drvmodule.h"
#include "mvfxrt/win32.h"
#include "settings/regservice.h"

namespace mvfx::testing {

// A registry request as the driver received it.
struct RegCall {
  DWORD dwId;
  ULONGLONG qwKey;
  WString name;
  DWORD cbName;
  DWORD cbData;
  DWORD dwType;
};

class RegistryDriver {
 public:
  // Key values start high in both halves, so that no value is a handle of
  // the process and both halves count.
  explicit RegistryDriver(ULONGLONG qwFirstKey = 0x0000000A00000100ull)
      : path_(NewPath()), qwNext_(qwFirstKey) {
    char szSelf[32];
    std::snprintf(szSelf, sizeof szSelf, "%p", static_cast<void*>(this));
    WString self(szSelf, szSelf + std::strlen(szSelf));
    registered_ =
        MvfxRtRegisterDevice(path_.c_str(), WTEXT("Registry camera"), &kOps, self.c_str());
    EXPECT_TRUE(registered_) << GetLastError();
  }
  ~RegistryDriver() {
    if (registered_) MvfxRtUnregisterDevice(path_.c_str());
    for (auto& [qw, hKey] : keys_) RegCloseKey(hKey);
  }
  RegistryDriver(const RegistryDriver&) = delete;
  RegistryDriver& operator=(const RegistryDriver&) = delete;

  const WCHAR* Path() const { return path_.c_str(); }

  // Answers every later request of dwId with status 1 (the key is not touched).
  void FailRequests(DWORD dwId, bool bFail = true) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bFail)
      failing_[dwId] = true;
    else
      failing_.erase(dwId);
  }
  std::vector<RegCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<DWORD> Ids() const {
    std::vector<DWORD> ids;
    for (const RegCall& c : Calls()) ids.push_back(c.dwId);
    return ids;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  size_t OpenKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.size();
  }

 private:
  static WString NewPath() {
    static std::atomic<int> n{0};
    std::string s = "\\\\?\\usb#vid_1e4e&pid_0" + std::to_string(100 + n++) + "#settings";
    return WString(s.begin(), s.end());
  }

  static DWORD WINAPI CreateDevice(const WCHAR*, const WCHAR* pszParameters, void** ppDevice) {
    std::string text;
    for (const WCHAR* p = pszParameters; *p != 0; ++p) text.push_back(static_cast<char>(*p));
    void* pSelf = nullptr;
    if (std::sscanf(text.c_str(), "%p", &pSelf) != 1) return ERROR_INVALID_PARAMETER;
    *ppDevice = pSelf;
    return ERROR_SUCCESS;
  }
  static DWORD WINAPI IoControl(void* pDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut,
                                DWORD cbOut, DWORD* pcbReturned) {
    if (dwCode != IOCTL_KS_PROPERTY || pIn != pOut || cbIn != cbOut ||
        cbIn != sizeof(CamSvcRegRequest))
      return ERROR_INVALID_PARAMETER;
    if (pcbReturned) *pcbReturned = cbOut;
    auto* pRequest = static_cast<CamSvcRegRequest*>(pIn);
    pRequest->dwStatus = static_cast<RegistryDriver*>(pDevice)->Serve(pRequest);
    return ERROR_SUCCESS;
  }
  static void WINAPI LastHandleClosed(void*) {}
  static void WINAPI DestroyDevice(void*) {}

  // The reply's status word: 0 done, 1 refused, 2 unknown key, 3 registry error.
  DWORD Serve(CamSvcRegRequest* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DWORD dwId = p->Property.Id;
    calls_.push_back(RegCall{dwId, p->qwKey, WString(p->szName), p->cbName, p->cbData, p->dwType});
    if (failing_.count(dwId) != 0) return 1;
    HKEY hKey = HKEY_LOCAL_MACHINE;
    const WCHAR* pszName = p->szName;
    if (p->qwKey != 0) {
      auto it = keys_.find(p->qwKey);
      if (it == keys_.end()) return 2;
      hKey = it->second;
    } else if (dwId == KSPROPERTY_CAMSVC_REG_CREATE_KEY || dwId == KSPROPERTY_CAMSVC_REG_OPEN_KEY) {
      static const WString kRoot = WTEXT("\\registry\\machine\\");
      WString prefix(p->szName, std::min<size_t>(kRoot.size(), WString(p->szName).size()));
      for (auto& c : prefix)
        c = (c >= WTEXT('A') && c <= WTEXT('Z')) ? c - WTEXT('A') + WTEXT('a') : c;
      if (prefix != kRoot) return 1;
      pszName += kRoot.size();
    } else {
      return 2;
    }
    LONG l = ERROR_SUCCESS;
    HKEY hNew = nullptr;
    switch (dwId) {
      case KSPROPERTY_CAMSVC_REG_CREATE_KEY:
        l = RegCreateKeyExW(hKey, pszName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hNew, nullptr);
        break;
      case KSPROPERTY_CAMSVC_REG_OPEN_KEY:
        l = RegOpenKeyExW(hKey, pszName, 0, KEY_ALL_ACCESS, &hNew);
        break;
      case KSPROPERTY_CAMSVC_REG_DELETE_KEY:
        l = RegDeleteKeyW(hKey, WTEXT(""));
        break;
      case KSPROPERTY_CAMSVC_REG_CLOSE_KEY:
        l = RegCloseKey(hKey);
        keys_.erase(p->qwKey);
        break;
      case KSPROPERTY_CAMSVC_REG_QUERY_VALUE: {
        DWORD cb = sizeof p->szData;
        l = RegQueryValueExW(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(p->szData),
                             &cb);
        break;
      }
      case KSPROPERTY_CAMSVC_REG_SET_VALUE:
        if (p->cbData > sizeof p->szData) return 1;
        l = RegSetValueExW(hKey, pszName, 0, p->dwType, reinterpret_cast<BYTE*>(p->szData),
                           p->cbData);
        break;
      default:
        return 1;
    }
    if (l != ERROR_SUCCESS) return 3;
    if (hNew != nullptr) {
      p->qwKey = qwNext_;
      keys_[qwNext_] = hNew;
      qwNext_ += 0x10;
    }
    return 0;
  }

  static constexpr MvfxDriverOps kOps = {sizeof(MvfxDriverOps),
                                         CreateDevice,
                                         IoControl,
                                         LastHandleClosed,
                                         DestroyDevice,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

  WString path_;
  bool registered_ = false;
  mutable std::mutex mutex_;
  ULONGLONG qwNext_;
  std::map<ULONGLONG, HKEY> keys_;
  std::map<DWORD, bool> failing_;
  std::vector<RegCall> calls_;
};

// A manager context as the open request leaves it (only what the settings
// services use), in a registry of its own, with a camera attached or not.
class SettingsManager {
 public:
  explicit SettingsManager(const WString& product = WTEXT("Console")) {
    p_ = static_cast<PinMgrContext*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PinMgrContext)));
    p_->dwTag = TAG_MANAGER;
    product.copy(p_->szProduct, PRODUCT_CCH - 1);
    AddLiveContext(p_);  // the registry service serves live contexts only
  }
  ~SettingsManager() {
    Detach();
    FreeRegKeyList(p_);
    BeginContextClose(p_);
    EndContextClose(p_, true);
    p_->dwTag = 0;
    HeapFree(GetProcessHeap(), 0, p_);
  }
  SettingsManager(const SettingsManager&) = delete;
  SettingsManager& operator=(const SettingsManager&) = delete;

  PinMgrContext* get() const { return p_; }

  // Attaches a camera record for the path, replacing any other.
  void Attach(const WCHAR* pszPath) {
    Detach();
    auto* pDevice = static_cast<DeviceContext*>(
        TaggedListAdd(&p_->DeviceList, LIST_AT_END, sizeof(DeviceContext)));
    ASSERT_NE(pDevice, nullptr);
    pDevice->dwTag = TAG_DEVICE;
    WString(pszPath).copy(pDevice->szDevicePath, DEVICE_TEXT_CCH - 1);
    pDevice->pManager = p_;
    p_->pDevice = pDevice;
  }
  void Detach() {
    p_->pDevice = nullptr;
    if (!TaggedListIsEmpty(&p_->DeviceList)) TaggedListRemove(&p_->DeviceList, nullptr);
  }

  // The values of RegKeyList in order.
  std::vector<ULONGLONG> ListedKeys() const {
    std::vector<ULONGLONG> keys;
    for (TaggedListLink* p = p_->RegKeyList.pFirst; p != nullptr; p = p->pNext)
      keys.push_back(reinterpret_cast<RegKeyEntry*>(p + 1)->Key.qwKey);
    return keys;
  }

 private:
  RegistrySandbox sandbox_;
  PinMgrContext* p_;
};

}  // namespace mvfx::testing

#endif  // MVFX_TESTS_SETTINGS_SETTINGS_FIXTURES_H
