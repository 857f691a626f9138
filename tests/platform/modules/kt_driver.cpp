// Test driver module: serves devices for the device tests and records every
// call it receives.
//
// Parameter text: space-separated words.
//   fail=N       pfnCreateDevice fails with Win32 error N
//   nodes=N      the topology has N nodes; node i has type {0x4B540000 + i, ...}
//   record=FILE  pfnDestroyDevice appends a line to FILE ("destroy PATH", or
//                "destroy-late PATH" when the module's statics are gone already)
//
// Control codes (pfnIoControl):
//   IOCTL_KS_PROPERTY  the DWORD at the start of the input, plus one, into the
//                      start of the output (4 bytes returned); no output:
//                      ERROR_MORE_DATA with 4 bytes (a size query); a buffer
//                      shorter than 4 bytes: ERROR_INSUFFICIENT_BUFFER
//   KT_IOCTL_HOLD      sets the event "kt-held", waits for "kt-release"
//   KT_IOCTL_FAIL      fails with the DWORD of the input as the error
//   other              ERROR_INVALID_FUNCTION
//
// KtDriverTakeLog hands out the log ("create PATH|PARAMS", "last PATH",
// "destroy PATH", one per line) and clears it.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "kt_driver.h"
#include "mvfxrt/drvmodule.h"
#include "mvfxrt/kernel.h"

namespace {

// The tests' texts are ASCII; anything else shows as '?'.
std::string Utf8(const WCHAR* s) {
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// The word "key=value" of a parameter text, or empty.
std::string Word(const std::string& params, const std::string& key) {
  size_t pos = 0;
  while (pos < params.size()) {
    size_t end = params.find(' ', pos);
    if (end == std::string::npos) end = params.size();
    std::string w = params.substr(pos, end - pos);
    if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
    pos = end + 1;
  }
  return std::string();
}

struct Log {
  std::mutex lock;
  std::string text;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    text += line;
    text += '\n';
  }
};

// Static state, with a flag that tells whether its destructor ran already.
struct ModuleState {
  Log log;
  std::atomic<bool> alive{true};
  ~ModuleState() { alive = false; }
};
ModuleState gState;

struct KtDevice {
  std::string path, params, record;
  DWORD nodes = 0;
  std::atomic<DWORD> calls{0};
};

DWORD WINAPI CreateDevice(const WCHAR* pszPath, const WCHAR* pszParameters, void** ppDevice) {
  std::string path = Utf8(pszPath), params = Utf8(pszParameters);
  gState.log.Add("create " + path + "|" + params);
  std::string fail = Word(params, "fail");
  if (!fail.empty()) return static_cast<DWORD>(std::stoul(fail));
  KtDevice* d = new KtDevice;
  d->path = path;
  d->params = params;
  d->record = Word(params, "record");
  std::string nodes = Word(params, "nodes");
  d->nodes = nodes.empty() ? 0 : static_cast<DWORD>(std::stoul(nodes));
  *ppDevice = d;
  return ERROR_SUCCESS;
}

DWORD WINAPI IoControl(void* pDevice, DWORD dwCode, void* pIn, DWORD cbIn, void* pOut, DWORD cbOut,
                       DWORD* pcbReturned) {
  KtDevice* d = static_cast<KtDevice*>(pDevice);
  d->calls.fetch_add(1, std::memory_order_relaxed);
  switch (dwCode) {
    case IOCTL_KS_PROPERTY: {
      if (cbIn >= 4 && cbOut == 0) {
        *pcbReturned = 4;  // a size query
        return ERROR_MORE_DATA;
      }
      if (cbIn < 4 || cbOut < 4) return ERROR_INSUFFICIENT_BUFFER;
      DWORD v;
      memcpy(&v, pIn, 4);
      ++v;
      memcpy(pOut, &v, 4);
      *pcbReturned = 4;
      return ERROR_SUCCESS;
    }
    case KT_IOCTL_HOLD: {
      HANDLE hHeld = CreateEventW(nullptr, TRUE, FALSE, u"kt-held");
      HANDLE hRelease = CreateEventW(nullptr, TRUE, FALSE, u"kt-release");
      SetEvent(hHeld);
      DWORD w = WaitForSingleObject(hRelease, 60000);
      CloseHandle(hHeld);
      CloseHandle(hRelease);
      return w == WAIT_OBJECT_0 ? ERROR_SUCCESS : ERROR_TIMEOUT;
    }
    case KT_IOCTL_FAIL: {
      DWORD v = ERROR_GEN_FAILURE;
      if (cbIn >= 4) memcpy(&v, pIn, 4);
      return v;
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void WINAPI LastHandleClosed(void* pDevice) {
  gState.log.Add("last " + static_cast<KtDevice*>(pDevice)->path);
}

void WINAPI DestroyDevice(void* pDevice) {
  KtDevice* d = static_cast<KtDevice*>(pDevice);
  bool bAlive = gState.alive.load();
  if (bAlive) gState.log.Add("destroy " + d->path);
  if (!d->record.empty()) {
    if (FILE* f = fopen(d->record.c_str(), "a")) {
      fprintf(f, "%s %s\n", bAlive ? "destroy" : "destroy-late", d->path.c_str());
      fclose(f);
    }
  }
  delete d;
}

DWORD WINAPI GetNodeCount(void* pDevice) { return static_cast<KtDevice*>(pDevice)->nodes; }

BOOL WINAPI GetNodeType(void* pDevice, DWORD dwNode, GUID* pType) {
  KtDevice* d = static_cast<KtDevice*>(pDevice);
  if (dwNode >= d->nodes) return FALSE;
  *pType = GUID{0x4B540000u + dwNode, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  return TRUE;
}

const MvfxDriverOps kOps = {sizeof(MvfxDriverOps), CreateDevice,  IoControl,
                            LastHandleClosed,      DestroyDevice, GetNodeCount,
                            GetNodeType,           nullptr,       nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const MvfxDriverOps* WINAPI
MvfxDriverGetOps(void) {
  return &kOps;
}

extern "C" __attribute__((visibility("default"))) DWORD WINAPI KtDriverTakeLog(char* pBuf,
                                                                               DWORD cb) {
  std::lock_guard<std::mutex> guard(gState.log.lock);
  DWORD n = static_cast<DWORD>(gState.log.text.size());
  if (pBuf && cb > n) {
    memcpy(pBuf, gState.log.text.data(), n);
    pBuf[n] = 0;
    gState.log.text.clear();
  }
  return n;
}
