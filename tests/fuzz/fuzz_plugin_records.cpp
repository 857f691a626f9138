// Fuzz target: the records a plug-in returns. Two raw plug-ins of a catalogue
// (the recording test plug-ins PlugRecA and PlugRecB, whose entry point calls
// this program's hook) answer every message from the input: one byte chooses
// the result (accepted, refused, an odd code), then the fields the message
// lets the plug-in write come from the input (instance value, value, resource
// text with or without its end, window), and a few bytes anywhere in the
// record are overwritten as a careless plug-in would, its size word
// included. The manager is driven through its own requests: open, types,
// count, list, init, resource, window, value set and get, text, default
// value, then a camera record attached without threads, each plug-in enabled
// and disabled (the camera's format, announced to them, from the input too),
// and the close.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mgr/router.h"
#include "model/context.h"
#include "model/device.h"
#include "mvfx/catalogue.h"
#include "mvfx/host.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace {

constexpr WCHAR kProduct[] = u"FuzzRecords";

const uint8_t* g_pInput = nullptr;
size_t g_cbInput = 0;
size_t g_nRead = 0;

uint8_t NextByte() { return g_nRead < g_cbInput ? g_pInput[g_nRead++] : 0; }

DWORD NextWord() {
  DWORD dw = 0;
  for (int i = 0; i < 4; ++i) dw |= static_cast<DWORD>(NextByte()) << (8 * i);
  return dw;
}

// The bytes a message's record has, as the plug-in interface states them.
size_t RecordBytes(DWORD dwMessage) {
  switch (dwMessage) {
    case PIN_QUERY:
    case PIN_SET_VALUE:
    case PIN_GET_VALUE:
    case PIN_DEVICE_STATE:
      return 8;
    case PIN_INIT:
    case PIN_GET_RESOURCE:
      return 524;
    case PIN_SET_SETTINGS:
      return sizeof(PinSettingsRecord);
    case PIN_SET_STREAM_EVENT:
    case PIN_RELEASE_STREAM_EVENT:
      return 12;
    case PIN_SET_WINDOW:
    case PIN_PROCESS_FRAME:
      return 16;
    case PIN_SET_TEXT:
      return 516;
    case PIN_VIDEO_FORMAT:
      return 28;
    default:
      return 0;
  }
}

DWORD Result() {
  const uint8_t mode = NextByte();
  switch (mode % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
      return 0;
    case 4:
      return 1;
    case 5:
      return 0x1105;  // a manager result code handed back as the plug-in's
    case 6:
      return 0xFFFFFFFFu;
    default:
      return NextWord();
  }
}

void WriteFields(DWORD dwMessage, void* pRecord) {
  switch (dwMessage) {
    case PIN_INIT:
      // Mostly a plain instance value, sometimes any word (0 among them).
      if (const uint8_t b = NextByte(); b % 4 != 3) {
        static_cast<PinInitRecord*>(pRecord)->hInstance = 0x100u + b;
      } else {
        static_cast<PinInitRecord*>(pRecord)->hInstance = NextWord();
      }
      break;
    case PIN_GET_VALUE:
      static_cast<PinValueRecord*>(pRecord)->dwValue = NextWord();
      break;
    case PIN_GET_RESOURCE: {
      // A length above 255 fills every character and leaves no end.
      auto* p = static_cast<PinResourceRecord*>(pRecord);
      const size_t n = NextByte() * 2u;
      for (size_t i = 0; i < 256; ++i) {
        p->szResource[i] = i < n ? static_cast<WCHAR>(NextByte() % 0x80 + 1) : 0;
      }
      break;
    }
    case PIN_SET_WINDOW:
      if (NextByte() % 2 == 1) {
        static_cast<PinWindowRecord*>(pRecord)->hWnd =
            reinterpret_cast<HWND>(static_cast<uintptr_t>(NextWord()));
      }
      break;
    default:
      break;
  }
}

// Overwrites a few bytes of the record, anywhere within its stated size.
void Scribble(DWORD dwMessage, void* pRecord) {
  const size_t cbRecord = RecordBytes(dwMessage);
  if (cbRecord == 0) return;
  const unsigned nBytes = NextByte() % 4;
  for (unsigned i = 0; i < nBytes; ++i) {
    const size_t offset = (NextByte() | NextByte() << 8) % cbRecord;
    static_cast<BYTE*>(pRecord)[offset] = NextByte();
  }
}

void WriteCatalogue() {
  const std::u16string path =
      std::u16string(PIN_PLUGINS_KEY_PREFIX) + kProduct + PIN_PLUGINS_KEY_SUFFIX;
  HKEY hPlugIns = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &hPlugIns, nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  const WCHAR* libs[] = {u"PlugRecA.dll", u"PlugRecB.dll"};
  for (DWORD i = 0; i < 2; ++i) {
    std::vector<BYTE> b(PLUGIN_REG_INFO_SIZE, 0);
    auto put = [&](size_t off, DWORD v) { std::memcpy(b.data() + off, &v, 4); };
    put(0, PLUGIN_REG_INFO_SIZE);
    put(4, i + 1);  // plug-in id
    put(8, i + 1);  // category
    std::memcpy(b.data() + 12, libs[i], 12 * sizeof(WCHAR));
    HKEY hSub = nullptr;
    const WCHAR name[] = {u'p', static_cast<WCHAR>(u'A' + i), 0};
    if (RegCreateKeyExW(hPlugIns, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hSub, nullptr) !=
            ERROR_SUCCESS ||
        RegSetValueExW(hSub, PIN_REG_INFO_VALUE, 0, REG_BINARY, b.data(),
                       static_cast<DWORD>(b.size())) != ERROR_SUCCESS) {
      std::abort();
    }
    RegCloseKey(hSub);
  }
  RegCloseKey(hPlugIns);
}

// The registry of the run: a folder of its own, removed at the end.
char g_szRegistryDir[] = "/tmp/mvfx-fuzz-records-XXXXXX";

bool Setup() {
  if (mkdtemp(g_szRegistryDir) == nullptr) std::abort();
  setenv("MVFX_REGISTRY_DIR", g_szRegistryDir, 1);
  std::atexit([] { std::filesystem::remove_all(g_szRegistryDir); });
  WriteCatalogue();
  // The plug-ins stay mapped from here on: libFuzzer counts coverage in
  // every instrumented module it saw, and clears the counters of one that
  // the close unloaded if it were unmapped.
  for (const WCHAR* lib : {u"PlugRecA.dll", u"PlugRecB.dll"}) {
    if (LoadLibraryW(lib) == nullptr) std::abort();
  }
  return true;
}

// A camera record attached as attachment attaches one, without its threads;
// the close tears it down.
void AttachRecord(PinMgrContext* pManager) {
  auto* pDevice = static_cast<DeviceContext*>(
      TaggedListAdd(&pManager->DeviceList, LIST_AT_END, sizeof(DeviceContext)));
  if (pDevice == nullptr) return;
  pDevice->dwTag = TAG_DEVICE;
  std::memcpy(pDevice->szName, u"Fuzz camera", 12 * sizeof(WCHAR));
  std::memcpy(pDevice->szDevicePath, u"\\\\?\\fuzz", 9 * sizeof(WCHAR));
  pDevice->pManager = pManager;
  // The camera's last format, as the driver would have given it: activation
  // announces it to each plug-in when the manager serves it.
  pDevice->VideoFormat.dwMediaType = NextByte() % 7;
  pDevice->VideoFormat.dwWidth = NextByte() * 8u + NextByte() % 8;
  pDevice->VideoFormat.dwHeight = NextByte() * 8u + NextByte() % 8;
  pDevice->VideoFormat.dwImageSize = NextByte() % 2 == 1 ? NextWord() : 0;
  pDevice->VideoFormat.qwFrameInterval = NextByte() % 4 == 3 ? 0 : 333333;
  pManager->pDevice = pDevice;
}

// An entry's id: mostly one of the two plug-ins, sometimes none of them.
DWORD PickId() {
  const uint8_t b = NextByte();
  return b % 5 == 4 ? b : b % 2 + 1u;
}

std::vector<BYTE> ListRecord(DWORD nEntries) {
  std::vector<BYTE> b(PIN_MGR_LIST_REQUEST_SIZE(nEntries == 0 ? 1 : nEntries), 0);
  auto* p = reinterpret_cast<PinMgrListRequest*>(b.data());
  p->dwSize = static_cast<DWORD>(b.size());
  p->dwMode = PIN_LIST_ALL;
  p->nEntries = nEntries;
  return b;
}

void DriveQueries(PinMgrContext* ctx) {
  PinMgrTypesRequest types{};
  types.dwSize = sizeof types;
  RouteManagerRequest(ctx, PIN_MGR_GET_PLUGIN_TYPES, &types);
  std::vector<BYTE> list = ListRecord(2);
  RouteManagerRequest(ctx, PIN_MGR_GET_PLUGIN_COUNT, list.data());
  list = ListRecord(2);
  RouteManagerRequest(ctx, PIN_MGR_GET_PLUGIN_LIST, list.data());

  // Init of both, each with a text of the input's length.
  std::vector<BYTE> init = ListRecord(2);
  auto* pInit = reinterpret_cast<PinMgrListRequest*>(init.data());
  for (DWORD i = 0; i < 2; ++i) {
    pInit->aEntries[i].dwPlugInId = i + 1;
    const size_t n = NextByte() % 8;
    for (size_t c = 0; c < n; ++c) pInit->aEntries[i].szText[c] = u'a' + c;
  }
  RouteManagerRequest(ctx, PIN_MGR_INIT_PLUGINS, init.data());

  PinMgrResourceRequest resource{};
  resource.dwSize = sizeof resource;
  resource.dwPlugInId = PickId();
  resource.dwResourceId = NextByte();
  RouteManagerRequest(ctx, PIN_MGR_GET_PLUGIN_RESOURCE, &resource);

  PinMgrWindowRequest window{};
  window.dwSize = sizeof window;
  window.dwPlugInId = PickId();
  window.dwWindowAction = NextByte() % 3;
  RouteManagerRequest(ctx, PIN_MGR_SET_PLUGIN_WINDOW, &window);

  std::vector<BYTE> value(PIN_MGR_VALUE_REQUEST_SIZE(2), 0);
  auto* pValue = reinterpret_cast<PinMgrValueRequest*>(value.data());
  pValue->dwSize = static_cast<DWORD>(value.size());
  pValue->nEntries = 2;
  pValue->aEntries[0].dwPlugInId = PickId();
  pValue->aEntries[0].dwValue = NextWord();
  pValue->aEntries[1].dwPlugInId = PickId();
  RouteManagerRequest(ctx, PIN_MGR_SET_PLUGIN_VALUE, value.data());
  RouteManagerRequest(ctx, PIN_MGR_GET_PLUGIN_VALUE, value.data());

  PinMgrTextRequest text{};
  text.dwSize = sizeof text;
  text.szText[0] = u'x';
  RouteManagerRequest(ctx, PIN_MGR_SET_PLUGIN_TEXT, &text);
  RouteManagerRequest(ctx, PIN_MGR_RESET_DEFAULT_VALUE, value.data());
}

void DriveActivation(PinMgrContext* ctx) {
  AttachRecord(ctx);
  PinMgrVideoFormatRequest format{};
  format.dwSize = sizeof format;
  std::vector<BYTE> state(PIN_MGR_VALUE_REQUEST_SIZE(2), 0);
  auto* pState = reinterpret_cast<PinMgrValueRequest*>(state.data());
  pState->dwSize = static_cast<DWORD>(state.size());
  pState->nEntries = 2;
  for (DWORD enable : {1u, 0u}) {
    for (DWORD i = 0; i < 2; ++i) {
      pState->aEntries[i].dwPlugInId = PickId();
      pState->aEntries[i].dwValue = enable;
    }
    RouteManagerRequest(ctx, PIN_MGR_SET_PLUGIN_STATE, state.data());
    RouteManagerRequest(ctx, PIN_MGR_GET_VIDEO_FORMAT, &format);
  }
  std::vector<BYTE> uninit = ListRecord(1);
  reinterpret_cast<PinMgrListRequest*>(uninit.data())->aEntries[0].dwPlugInId = PickId();
  RouteManagerRequest(ctx, PIN_MGR_UNINIT_PLUGINS, uninit.data());
}

}  // namespace

// Each recording plug-in's entry point calls this (the program exports it).
extern "C" __attribute__((visibility("default"))) DWORD MvfxTestPlugInRecorderHook(const char*,
                                                                                   DWORD,
                                                                                   DWORD dwMessage,
                                                                                   void* pRecord) {
  const DWORD dwResult = Result();
  if (pRecord != nullptr) {
    WriteFields(dwMessage, pRecord);
    Scribble(dwMessage, pRecord);
  }
  return dwResult;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
  static const bool bReady = Setup();
  (void)bReady;
  g_pInput = pData;
  g_cbInput = cbData;
  g_nRead = 0;

  PinMgrOpenRequest open{};
  open.dwSize = sizeof open;
  open.dwHostValue = 0x4321;
  std::memcpy(open.szProduct, kProduct, sizeof kProduct);
  if (RouteManagerRequest(nullptr, PIN_MGR_OPEN, &open) != 0) return 0;
  auto* ctx = static_cast<PinMgrContext*>(open.pContext);
  DriveQueries(ctx);
  DriveActivation(ctx);
  if (RouteManagerRequest(ctx, PIN_MGR_CLOSE, nullptr) != 0) std::abort();
  return 0;
}
