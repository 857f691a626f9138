// The plug-in helper: C++17, header only. It turns the message protocol of
// mvfx/plugin.h into virtual calls on one object per instance, so that an
// effect plug-in is a class and one macro:
//
//     #include "mvfx/plugin_helper.h"
//
//     class Negative : public mvfx::plugin::PlugIn {
//       DWORD OnFrame(mvfx::plugin::Bgr24Frame& frame) override { ...; return 0; }
//     };
//     MVFX_PLUGIN_ENTRY_POINT(Negative)
//
// What the helper does for the author:
// - exports MvFxPlugInEntryPoint (C linkage, WINAPI) once, from the macro;
// - checks every record (present, dwSize at least the record's size) before
//   a virtual sees it, and refuses the message otherwise;
// - makes the instance value: PIN_INIT creates the object and returns its
//   number, PIN_UNINIT ends it; a message for a number it does not know is
//   refused. An object lives while any message of its own is running, so a
//   message on another thread never reaches a destroyed object;
// - keeps the two stream events and sets them when the author asks for or
//   gives up frames (RequestFrames), from any thread; frames are asked for
//   at activation unless the author says otherwise;
// - keeps the last announced video format and hands only BGR24 frames that
//   fit the buffer to OnFrame, as a bounded view;
// - keeps the settings record and reads and writes values of the plug-in's
//   user or machine key through the registry service (Settings);
// - lets no exception leave the entry point: one becomes a refusal.
//
// Each virtual names the thread that sends its message ("host" is a host
// thread that makes a request, "frame" the camera's frame thread, "watcher"
// its device event watcher) and whether it arrives [alone] (no other message
// reaches this plug-in meanwhile); mvfx/plugin.h has the full table. Every
// virtual returns 0 to accept and any other value to refuse.
#ifndef MVFX_PLUGIN_HELPER_H
#define MVFX_PLUGIN_HELPER_H

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"

namespace mvfx::plugin {

// The result by which the helper refuses a message it cannot hand on (a short
// or missing record, an unknown instance, an exception).
constexpr DWORD kRefused = 1;

// Copies a NUL-terminated text into a fixed field of cch characters, cut to
// fit and always terminated.
inline void CopyText(WCHAR* pszField, size_t cch, const std::u16string& text) {
  if (cch == 0) return;
  size_t n = text.size() < cch - 1 ? text.size() : cch - 1;
  if (n != 0) std::memcpy(pszField, text.data(), n * sizeof(WCHAR));
  pszField[n] = 0;
}

// A text field of a record as a string: up to its NUL, at most cch characters.
inline std::u16string FieldText(const WCHAR* pszField, size_t cch) {
  size_t n = 0;
  while (n < cch && pszField[n] != 0) ++n;
  return std::u16string(pszField, n);
}

// One BGR24 frame as the frame thread hands it: rows of 3 * width bytes, one
// after the other, top row first. The view is checked against the frame
// record's buffer: every byte of it lies inside. Valid during OnFrame only.
struct Bgr24Frame {
  BYTE* pBits;     // first byte of the top row
  DWORD dwWidth;   // pixels
  DWORD dwHeight;  // pixels
  DWORD cbStride;  // bytes of one row: 3 * dwWidth
  BYTE* Row(DWORD y) const { return pBits + static_cast<size_t>(y) * cbStride; }
  BYTE* Pixel(DWORD x, DWORD y) const { return Row(y) + static_cast<size_t>(x) * 3; }
};

// The view of a frame record in the announced format, or false when the
// format is not BGR24, is empty, or does not fit the buffer.
inline bool MakeBgr24Frame(const PinVideoFormatRecord& format, const PinFrameRecord& record,
                           Bgr24Frame* pFrame) {
  if (format.dwMediaType != PIN_MEDIA_TYPE_RGB24 || record.pBuffer == nullptr) return false;
  if (format.dwWidth == 0 || format.dwHeight == 0) return false;
  std::uint64_t cbRow = 3ull * format.dwWidth;
  std::uint64_t cbFrame = cbRow * format.dwHeight;
  if (cbRow > 0xffffffffull || cbFrame > record.cbBuffer) return false;
  pFrame->pBits = static_cast<BYTE*>(record.pBuffer);
  pFrame->dwWidth = format.dwWidth;
  pFrame->dwHeight = format.dwHeight;
  pFrame->cbStride = static_cast<DWORD>(cbRow);
  return true;
}

// Which of the plug-in's two settings keys a value lives in.
enum class SettingsKey { User, Machine };

// The plug-in's settings, from PIN_SET_SETTINGS: the camera, the folders and
// the registry service. Values are text in the registry (the service stores
// UTF-16 strings); numbers are kept as decimal text, so that every value
// survives the service's text copy. A text value holds at most 127
// characters, the most the service returns.
class Settings {
 public:
  static constexpr size_t kMaxValueChars = 127;

  bool IsValid() const { return m_bValid; }
  const std::u16string& DeviceName() const { return m_deviceName; }
  const std::u16string& DevicePath() const { return m_devicePath; }
  const std::u16string& CommonFolder() const { return m_commonFolder; }
  const std::u16string& UserFolder() const { return m_userFolder; }
  const std::u16string& LibFolder() const { return m_libFolder; }

  // Reads a text value of the key into *pText. 0, or the service's result
  // (PIN_REG_ERR_NO_DEVICE before any settings arrived, PIN_REG_ERR_FAILED
  // for a key the record did not hold or a value too long,
  // PIN_ERR_PLUGIN_INIT for a value missing from the user's key).
  DWORD ReadString(SettingsKey key, const WCHAR* pszName, std::u16string* pText) const {
    if (!m_bValid) return PIN_REG_ERR_NO_DEVICE;
    if (pszName == nullptr || pText == nullptr || Key(key) == nullptr) return PIN_REG_ERR_FAILED;
    WCHAR szData[256] = {};
    RegRequest request = Request(key, pszName);
    request.pData = szData;
    request.cbData = sizeof(szData);
    request.dwType = REG_SZ;
    DWORD dwResult = m_pfnRegService(m_pManager, PIN_REG_QUERY_VALUE, &request);
    if (dwResult != 0) return dwResult;
    *pText = FieldText(szData, 256);
    return 0;
  }

  // Writes a text value (REG_SZ). PIN_REG_ERR_FAILED for a text longer than
  // kMaxValueChars, which could not be read back.
  DWORD WriteString(SettingsKey key, const WCHAR* pszName, const std::u16string& text) const {
    if (!m_bValid) return PIN_REG_ERR_NO_DEVICE;
    if (pszName == nullptr || Key(key) == nullptr || text.size() > kMaxValueChars ||
        text.find(u'\0') != std::u16string::npos) {
      return PIN_REG_ERR_FAILED;
    }
    RegRequest request = Request(key, pszName);
    request.pData = const_cast<char16_t*>(text.c_str());
    request.cbData = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
    request.dwType = REG_SZ;
    return m_pfnRegService(m_pManager, PIN_REG_SET_VALUE, &request);
  }

  // Reads a number written by WriteDword. PIN_REG_ERR_FAILED also for a value
  // that is not a decimal number of 32 bits.
  DWORD ReadDword(SettingsKey key, const WCHAR* pszName, DWORD* pdwValue) const {
    if (pdwValue == nullptr) return PIN_REG_ERR_FAILED;
    std::u16string text;
    DWORD dwResult = ReadString(key, pszName, &text);
    if (dwResult != 0) return dwResult;
    if (text.empty() || text.size() > 10) return PIN_REG_ERR_FAILED;
    std::uint64_t qw = 0;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') return PIN_REG_ERR_FAILED;
      qw = qw * 10 + static_cast<unsigned>(c - u'0');
    }
    if (qw > 0xffffffffull) return PIN_REG_ERR_FAILED;
    *pdwValue = static_cast<DWORD>(qw);
    return 0;
  }

  // Writes a number as decimal text.
  DWORD WriteDword(SettingsKey key, const WCHAR* pszName, DWORD dwValue) const {
    std::u16string text;
    do {
      text.insert(text.begin(), static_cast<char16_t>(u'0' + dwValue % 10));
      dwValue /= 10;
    } while (dwValue != 0);
    return WriteString(key, pszName, text);
  }

  // Takes over a settings record (the helper calls it; the record is checked).
  void Assign(const PinSettingsRecord& record) {
    m_deviceName = FieldText(record.szDeviceName, 128);
    m_devicePath = FieldText(record.szDevicePath, 128);
    m_commonFolder = FieldText(record.szCommonFolder, 256);
    m_userFolder = FieldText(record.szUserFolder, 256);
    m_libFolder = FieldText(record.szLibFolder, 256);
    m_pMachineKey = record.pMachineKey;
    m_pUserKey = record.pUserKey;
    m_pManager = record.pManager;
    m_pfnRegService = record.pfnRegService;
    m_bValid = m_pfnRegService != nullptr;
  }

 private:
  // The key's record; null when the manager could not form it (a null key
  // would name a path from the registry root, so it is never passed on).
  RegKeyHandle* Key(SettingsKey key) const {
    return key == SettingsKey::User ? m_pUserKey : m_pMachineKey;
  }

  RegRequest Request(SettingsKey key, const WCHAR* pszName) const {
    size_t cch = 0;
    while (pszName[cch] != 0) ++cch;
    RegRequest request{};
    request.dwSize = sizeof(RegRequest);
    request.pKey = Key(key);
    request.pszName = pszName;
    request.cbName = static_cast<DWORD>((cch + 1) * sizeof(WCHAR));
    return request;
  }

  bool m_bValid = false;
  std::u16string m_deviceName, m_devicePath, m_commonFolder, m_userFolder, m_libFolder;
  RegKeyHandle* m_pMachineKey = nullptr;
  RegKeyHandle* m_pUserKey = nullptr;
  void* m_pManager = nullptr;
  PFN_RegService m_pfnRegService = nullptr;
};

// The base class of a plug-in: one object per instance (PIN_INIT to
// PIN_UNINIT). The messages without an instance (PIN_QUERY, and
// PIN_GET_RESOURCE, which may reach a copy of the library loaded for that
// one call) are static members that a plug-in class hides with its own:
//
//   static DWORD OnQuery();                         host: init request [alone]
//   static DWORD OnGetResource(DWORD dwResourceId, DWORD dwHostValue,
//                              std::u16string* pText);
//                                                   host: resource request
//
// Messages of one instance may arrive at the same time on different threads
// (a frame while a host thread sets a value): state that two of them share
// needs a guard, as in the samples.
class PlugIn {
 public:
  virtual ~PlugIn() = default;

  static DWORD OnQuery() { return 0; }
  // The resource text (cut to 255 characters). The default has none to give.
  static DWORD OnGetResource(DWORD /*dwResourceId*/, DWORD /*dwHostValue*/,
                             std::u16string* /*pText*/) {
    return kRefused;
  }

  // host: init request, or the reset of a plug-in that is not initialised
  // (dwHostValue 0 and empty text) [alone]. A refusal ends the instance at
  // once: the manager then holds no instance value for it.
  virtual DWORD OnInit(DWORD /*dwHostValue*/, const std::u16string& /*text*/) { return 0; }
  // host: uninit request, close, attachment, reset [alone]; the object is
  // destroyed after the last running call of its own, the library freed.
  virtual DWORD OnUninit() { return 0; }
  // host: activation for an attached camera [alone]; Settings() is valid from
  // here until PIN_UNINIT.
  virtual DWORD OnSettings(const Settings& /*settings*/) { return 0; }
  // host: state request, disabling the plug-in for the camera.
  virtual DWORD OnDeactivate() { return 0; }
  // frame: a new format or a new stream user; host: activation [alone]. The
  // helper has stored the format (Format()) before this call.
  virtual DWORD OnVideoFormat(const PinVideoFormatRecord& /*format*/) { return 0; }
  // frame: every BGR24 frame while the plug-in wants frames; change it in
  // place. Frames of another media type, or that do not fit their buffer, go
  // to OnOtherFrame instead.
  virtual DWORD OnFrame(Bgr24Frame& /*frame*/) { return 0; }
  // frame: a frame that OnFrame cannot be given; the default leaves it.
  virtual DWORD OnOtherFrame(const PinVideoFormatRecord& /*format*/, PinFrameRecord& /*record*/) {
    return 0;
  }
  // frame: the stream stops; host: unloading a stream user [alone].
  virtual DWORD OnStreamEnd() { return 0; }
  // watcher: the camera's activity changed; host: enabling the plug-in.
  virtual DWORD OnDeviceState(bool /*bActive*/) { return 0; }
  // host: window request. dwWindowAction 0 asks for a window in *phWnd; the
  // default has none and refuses; for 1 (none expected) and any other action
  // (*phWnd holds the host's window) it accepts.
  virtual DWORD OnSetWindow(DWORD /*dwWindowParam*/, DWORD dwWindowAction, HWND* /*phWnd*/) {
    return dwWindowAction == 0 ? kRefused : 0;
  }
  // host: value requests. The default plug-in has no value and refuses.
  virtual DWORD OnSetValue(DWORD /*dwValue*/) { return kRefused; }
  virtual DWORD OnGetValue(DWORD* /*pdwValue*/) { return kRefused; }
  // host: text request. The default plug-in takes no text and refuses.
  virtual DWORD OnSetText(const std::u16string& /*text*/) { return kRefused; }
  // host: reset request [alone]: go back to the default value and settings.
  virtual DWORD OnResetDefaultValue() { return 0; }
  // Whether the helper asks for frames as soon as the stream events arrive
  // (activation). A plug-in that answers false calls RequestFrames itself.
  virtual bool WantsFramesAtActivation() const { return true; }

  // Asks for frames (true) or gives them up (false) by setting the stream-on
  // or stream-off event. Any thread, also from inside a message. False when
  // the events are not (or no longer) the plug-in's: before activation and
  // after unloading began.
  bool RequestFrames(bool bOn) {
    std::lock_guard<std::mutex> guard(m_eventLock);
    HANDLE hEvent = bOn ? m_hStreamOn : m_hStreamOff;
    return hEvent != nullptr && SetEvent(hEvent) != FALSE;
  }

  // The last announced video format (all zero before the first).
  PinVideoFormatRecord Format() const {
    std::lock_guard<std::mutex> guard(m_formatLock);
    return m_format;
  }

  // The settings of the last activation (not valid before one). Each
  // activation replaces them while no other message runs; a thread of the
  // plug-in's own that reads them needs its own guard against that.
  const Settings& PlugInSettings() const { return m_settings; }

  // --- Called by the helper's entry point; not for plug-in code. ---
  void TakeStreamEvent(const PinStreamEventRecord& record, bool bRelease) {
    {
      std::lock_guard<std::mutex> guard(m_eventLock);
      HANDLE& hSlot = record.dwKind == PIN_STREAM_ON ? m_hStreamOn : m_hStreamOff;
      if (bRelease) {
        if (hSlot == record.hEvent) hSlot = nullptr;
      } else {
        hSlot = record.hEvent;
      }
    }
    if (!bRelease && record.dwKind == PIN_STREAM_ON && WantsFramesAtActivation()) {
      RequestFrames(true);
    }
  }
  void TakeFormat(const PinVideoFormatRecord& format) {
    std::lock_guard<std::mutex> guard(m_formatLock);
    m_format = format;
  }
  void TakeSettings(const PinSettingsRecord& record) { m_settings.Assign(record); }

 private:
  std::mutex m_eventLock;
  HANDLE m_hStreamOn = nullptr;
  HANDLE m_hStreamOff = nullptr;
  mutable std::mutex m_formatLock;
  PinVideoFormatRecord m_format{};
  Settings m_settings;
};

// The instances of plug-in class T, by instance value, and the dispatch of
// one message. One table per plug-in library.
template <class T>
class EntryPoint {
 public:
  static DWORD Call(DWORD hInstance, DWORD dwMessage, void* pRecord) noexcept {
    try {
      return Dispatch(hInstance, dwMessage, pRecord);
    } catch (...) {
      return kRefused;
    }
  }

 private:
  struct Table {
    std::mutex lock;
    std::map<DWORD, std::shared_ptr<T>> instances;
    DWORD dwLast = 0;
  };
  static Table& Instances() {
    static Table table;
    return table;
  }

  // The record as R when it is there and its dwSize holds R, else null.
  template <class R>
  static R* Checked(void* pRecord) {
    if (pRecord == nullptr) return nullptr;
    DWORD dwSize;
    std::memcpy(&dwSize, pRecord, sizeof(dwSize));
    return dwSize >= sizeof(R) ? static_cast<R*>(pRecord) : nullptr;
  }

  static std::shared_ptr<T> Find(DWORD hInstance) {
    Table& t = Instances();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.instances.find(hInstance);
    return it == t.instances.end() ? nullptr : it->second;
  }

  static std::shared_ptr<T> Remove(DWORD hInstance) {
    Table& t = Instances();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.instances.find(hInstance);
    if (it == t.instances.end()) return nullptr;
    std::shared_ptr<T> p = it->second;
    t.instances.erase(it);
    return p;
  }

  static DWORD Init(PinInitRecord* pInit) {
    std::shared_ptr<T> p = std::make_shared<T>();
    DWORD hInstance;
    {
      Table& t = Instances();
      std::lock_guard<std::mutex> guard(t.lock);
      // The next number that is neither 0 nor in use (a table never holds
      // all 2^32 - 1 of them).
      do {
        hInstance = ++t.dwLast;
      } while (hInstance == 0 || t.instances.count(hInstance) != 0);
      t.instances.emplace(hInstance, p);
    }
    DWORD dwResult =
        static_cast<PlugIn&>(*p).OnInit(pInit->dwHostValue, FieldText(pInit->szText, 256));
    if (dwResult != 0) {
      Remove(hInstance);
      pInit->hInstance = 0;
      return dwResult;
    }
    pInit->hInstance = hInstance;
    return 0;
  }

  static DWORD Dispatch(DWORD hInstance, DWORD dwMessage, void* pRecord) {
    switch (dwMessage) {
      case PIN_QUERY:
        return Checked<PinQueryRecord>(pRecord) ? T::OnQuery() : kRefused;
      case PIN_GET_RESOURCE: {
        auto* p = Checked<PinResourceRecord>(pRecord);
        if (p == nullptr) return kRefused;
        std::u16string text;
        DWORD dwResult = T::OnGetResource(p->dwResourceId, p->dwHostValue, &text);
        CopyText(p->szResource, 256, text);
        return dwResult;
      }
      case PIN_INIT: {
        auto* p = Checked<PinInitRecord>(pRecord);
        return p ? Init(p) : kRefused;
      }
      case PIN_UNINIT: {
        std::shared_ptr<T> p = Remove(hInstance);
        return p ? static_cast<PlugIn&>(*p).OnUninit() : kRefused;
      }
      default:
        break;
    }
    std::shared_ptr<T> pInstance = Find(hInstance);
    if (!pInstance) return kRefused;
    // Through the base, so that a class may keep its overrides private.
    PlugIn* p = pInstance.get();
    switch (dwMessage) {
      case PIN_SET_SETTINGS: {
        auto* r = Checked<PinSettingsRecord>(pRecord);
        if (r == nullptr) return kRefused;
        p->TakeSettings(*r);
        return p->OnSettings(p->PlugInSettings());
      }
      case PIN_DEACTIVATE:
        return p->OnDeactivate();
      case PIN_SET_STREAM_EVENT:
      case PIN_RELEASE_STREAM_EVENT: {
        auto* r = Checked<PinStreamEventRecord>(pRecord);
        if (r == nullptr || r->dwKind > PIN_STREAM_OFF) return kRefused;
        p->TakeStreamEvent(*r, dwMessage == PIN_RELEASE_STREAM_EVENT);
        return 0;
      }
      case PIN_SET_WINDOW: {
        auto* r = Checked<PinWindowRecord>(pRecord);
        return r ? p->OnSetWindow(r->dwWindowParam, r->dwWindowAction, &r->hWnd) : kRefused;
      }
      case PIN_SET_VALUE: {
        auto* r = Checked<PinValueRecord>(pRecord);
        return r ? p->OnSetValue(r->dwValue) : kRefused;
      }
      case PIN_GET_VALUE: {
        auto* r = Checked<PinValueRecord>(pRecord);
        return r ? p->OnGetValue(&r->dwValue) : kRefused;
      }
      case PIN_SET_TEXT: {
        auto* r = Checked<PinTextRecord>(pRecord);
        return r ? p->OnSetText(FieldText(r->szText, 256)) : kRefused;
      }
      case PIN_VIDEO_FORMAT: {
        auto* r = Checked<PinVideoFormatRecord>(pRecord);
        if (r == nullptr) return kRefused;
        p->TakeFormat(*r);
        return p->OnVideoFormat(*r);
      }
      case PIN_PROCESS_FRAME: {
        auto* r = Checked<PinFrameRecord>(pRecord);
        if (r == nullptr) return kRefused;
        PinVideoFormatRecord format = p->Format();
        Bgr24Frame frame;
        if (MakeBgr24Frame(format, *r, &frame)) return p->OnFrame(frame);
        return p->OnOtherFrame(format, *r);
      }
      case PIN_STREAM_END:
        return p->OnStreamEnd();
      case PIN_DEVICE_STATE: {
        auto* r = Checked<PinDeviceStateRecord>(pRecord);
        return r ? p->OnDeviceState(r->bActive != 0) : kRefused;
      }
      case PIN_RESET_DEFAULT_VALUE:
        return p->OnResetDefaultValue();
      default:
        return kRefused;  // a message this version does not know
    }
  }
};

}  // namespace mvfx::plugin

// Defines the library's MvFxPlugInEntryPoint for the plug-in class (a class
// derived from mvfx::plugin::PlugIn with a default constructor). Once per
// library, at namespace scope.
#define MVFX_PLUGIN_ENTRY_POINT(PlugInClass)                                                 \
  extern "C" MVFX_EXPORT DWORD WINAPI MvFxPlugInEntryPoint(DWORD hInstance, DWORD dwMessage, \
                                                           void* pRecord) {                  \
    return ::mvfx::plugin::EntryPoint<PlugInClass>::Call(hInstance, dwMessage, pRecord);     \
  }

#endif  // MVFX_PLUGIN_HELPER_H
