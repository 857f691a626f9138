// The validator as the plug-in's manager (direct_host.h).
#include "direct_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "frames/frame_convert.h"
#include "reg_format.h"

namespace mvfx::tool::validate {

// Plays the manager for one plug-in: it loads the library, sends messages to the entry point,
// serves registry calls from a small store and reports what the plug-in does wrong. Every message
// goes through Send, which hands over a guarded copy of the record on the host, frame or watcher
// thread and copies the result back. Load must come first, as it finds the entry point, and Init
// must precede Activate, Format and Frame, which need its instance value. The registry callback
// reaches the host through one global pointer, so one host is served at a time.
std::atomic<unsigned> g_nFramesSent{0};

namespace {

using WString = std::basic_string<WCHAR>;

// Messages of this host that the calling thread is inside.
thread_local int t_nInMessage = 0;

DirectHost* g_pHost = nullptr;  // the registry service's manager value names it

}  // namespace

// Keeps one thread alive for all jobs, so that successive messages of one kind reach the plug-in
// on the same thread.
Worker::Worker() {
  thread_ = std::thread([this] {
    dwThreadId_ = GetCurrentThreadId();
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      changed_.wait(lock, [this] { return bStop_ || job_; });
      // A waiting job goes before a stop request; the thread ends only when woken with no job
      // left.
      if (!job_) return;
      std::function<void()> job = std::move(job_);
      // A moved-from function may still hold something, so it is emptied, or the next wait could
      // take it for a new job.
      job_ = nullptr;
      // The job runs without the lock; bBusy_ is what keeps Run waiting meanwhile.
      lock.unlock();
      job();
      lock.lock();
      bBusy_ = false;
      changed_.notify_all();
    }
  });
}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    bStop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Returns only after the job has ended, so the job may capture the caller's locals by reference,
// as Send's does. There is one job slot, so only one thread may call this at a time, and the job
// must not throw, since an exception would leave the thread's function and terminate the process.
void Worker::Run(const std::function<void()>& job) {
  std::unique_lock<std::mutex> lock(lock_);
  job_ = job;
  bBusy_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !bBusy_; });
}

DirectHost::DirectHost(const ChildContext& c) : c_(c) {
  g_pHost = this;
  LoadStore();
}

// Undoes the set-up in reverse: stream, instance, library. g_pHost is cleared last because the
// plug-in may still call the registry service while it shuts down.
DirectHost::~DirectHost() {
  if (hInstance_ != 0) {
    if (bActive_) Release();
    Uninit();
  }
  Unload();
  if (g_pHost == this) g_pHost = nullptr;
}

bool DirectHost::Load() {
  Step("load");
  WString wide = reg::Widen(c_.lib);
  hModule_ = LoadLibraryW(wide.c_str());
  if (hModule_ == nullptr) {
    Failure("the library does not load (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  FARPROC p = GetProcAddress(hModule_, "MvFxPlugInEntryPoint");
  if (p == nullptr) {
    Failure("the library does not export MvFxPlugInEntryPoint");
    FreeLibrary(hModule_);
    // Cleared so that a later Unload does not free the library a second time.
    hModule_ = nullptr;
    return false;
  }
  std::memcpy(&pfn_, &p, sizeof pfn_);
  return true;
}

void DirectHost::Unload() {
  if (hModule_ == nullptr) return;
  Step("unload (FreeLibrary)");
  FreeLibrary(hModule_);
  hModule_ = nullptr;
  pfn_ = nullptr;
}

// Returns the plug-in's answer, where 0 means accepted. The record is both input and output; a
// null pRecord sends the message without one.
DWORD DirectHost::Send(DWORD hInstance, DWORD dwMessage, void* pRecord, size_t cbRecord,
                       From from) {
  std::string where = from == From::Host ? "host" : from == From::Frame ? "frame" : "watcher";
  std::string what = MessageName(dwMessage) + " (" + where + " thread";
  if (dwMessage == PIN_PROCESS_FRAME || dwMessage == PIN_VIDEO_FORMAT)
    what += ", " + std::to_string(dwWidth_) + "x" + std::to_string(dwHeight_);
  what += ")";
  Step(what);
  // The record ends at a guard page, so that a write past it is caught.
  Guarded block;
  if (pRecord != nullptr) {
    block = AllocGuarded(cbRecord, true);
    std::memcpy(block.p, pRecord, cbRecord);
  }
  DWORD dwAnswer = 0;
  auto call = [&] {
    // Counted inside the lambda because the counter is per thread: it must rise on the thread that
    // enters the plug-in, where Serve checks it.
    ++t_nInMessage;
    try {
      dwAnswer = pfn_(hInstance, dwMessage, pRecord ? block.p : nullptr);
    } catch (...) {
      // Past the entry point an exception meets the manager's C frames.
      Failure("an exception left the entry point during " + MessageName(dwMessage));
      // Any value but 0 reads as a refusal to the callers.
      dwAnswer = 1;
    }
    --t_nInMessage;
  };
  if (from == From::Host)
    call();
  else
    (from == From::Frame ? frame_ : watcher_).Run(call);
  if (pRecord != nullptr) {
    // Copied back whatever the answer, so callers can read results such as hInstance and compare
    // the record with what they sent.
    std::memcpy(pRecord, block.p, cbRecord);
    FreeGuarded(&block);
  }
  return dwAnswer;
}

bool DirectHost::Query() {
  PinQueryRecord query{};
  query.dwSize = sizeof query;
  // The instance is 0 because PIN_INIT has not yet given one.
  DWORD r = Send(0, PIN_QUERY, &query, sizeof query);
  if (r != 0) Failure("PIN_QUERY refused (" + std::to_string(r) + ")");
  return r == 0;
}

bool DirectHost::Init(DWORD dwHostValue) {
  PinInitRecord init{};
  init.dwSize = sizeof init;
  init.dwHostValue = dwHostValue;
  DWORD r = Send(0, PIN_INIT, &init, sizeof init);
  hInstance_ = init.hInstance;
  if (r != 0) Failure("PIN_INIT refused (" + std::to_string(r) + ")");
  if (r == 0 && hInstance_ == 0) Failure("PIN_INIT accepted but gave no instance value");
  return r == 0 && hInstance_ != 0;
}

void DirectHost::Uninit() {
  if (hInstance_ == 0) return;
  DWORD r = Send(hInstance_, PIN_UNINIT, nullptr, 0);
  if (r != 0) Warning("PIN_UNINIT refused (" + std::to_string(r) + ")");
  // Cleared even after a refusal, so the message is not sent twice for one instance.
  hInstance_ = 0;
}

// Serves both to hand over and to withdraw the events, one record for each kind; the answers are
// ignored.
void DirectHost::StreamEvents(DWORD dwMessage) {
  for (DWORD k : {DWORD(PIN_STREAM_ON), DWORD(PIN_STREAM_OFF)}) {
    PinStreamEventRecord ev{};
    ev.dwSize = sizeof ev;
    ev.hEvent = k == PIN_STREAM_ON ? hOn_ : hOff_;
    ev.dwKind = k;
    Send(hInstance_, dwMessage, &ev, sizeof ev);
  }
}

bool DirectHost::Activate() {
  // Both events are auto-reset and start unsignalled, so a successful wait in WantsFrames also
  // consumes the signal.
  hOn_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  hOff_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  StreamEvents(PIN_SET_STREAM_EVENT);
  PinSettingsRecord s{};
  s.dwSize = sizeof s;
  const WString name = reg::Widen("mvfx validate camera");
  const WString path = reg::Widen("\\\\?\\mvfx#validate#0");
  // Copied without the terminator, which the zeroed record already supplies.
  std::memcpy(s.szDeviceName, name.c_str(), name.size() * sizeof(WCHAR));
  std::memcpy(s.szDevicePath, path.c_str(), path.size() * sizeof(WCHAR));
  s.pMachineKey = reinterpret_cast<RegKeyHandle*>(machineKey_);
  s.pUserKey = reinterpret_cast<RegKeyHandle*>(userKey_);
  const WString folder = reg::Widen(c_.scratch);
  for (WCHAR* psz : {s.szCommonFolder, s.szUserFolder, s.szLibFolder})
    std::memcpy(psz, folder.c_str(), std::min<size_t>(folder.size(), 255) * sizeof(WCHAR));
  s.pManager = this;
  s.pfnRegService = &DirectHost::Service;
  {
    // The lock must be released before PIN_SET_SETTINGS is sent: the plug-in may call the registry
    // service from within that message, and Serve takes the same mutex.
    std::lock_guard<std::mutex> lock(regLock_);
    keys_[machineKey_] = reg::Widen("machine");
    keys_[userKey_] = reg::Widen("user");
  }
  DWORD r = Send(hInstance_, PIN_SET_SETTINGS, &s, sizeof s);
  // Set even when the settings are refused, so that Release still withdraws the events and closes
  // their handles.
  bActive_ = true;
  if (r != 0) {
    Failure("PIN_SET_SETTINGS refused (" + std::to_string(r) + ")");
    return false;
  }
  return true;
}

// Polls without waiting and remembers the last state. The off event is read second, so when both
// were signalled since the last call the answer is false.
bool DirectHost::WantsFrames() {
  if (hOn_ != nullptr && WaitForSingleObject(hOn_, 0) == WAIT_OBJECT_0) bWants_ = true;
  if (hOff_ != nullptr && WaitForSingleObject(hOff_, 0) == WAIT_OBJECT_0) bWants_ = false;
  return bWants_;
}

void DirectHost::Release() {
  if (!bActive_) return;
  // A nonzero width means that Format was called. The end goes out on the frame thread, like the
  // format and the frames.
  if (dwWidth_ != 0) Send(hInstance_, PIN_STREAM_END, nullptr, 0, From::Frame);
  // The plug-in has to give up the events before their handles are closed.
  StreamEvents(PIN_RELEASE_STREAM_EVENT);
  CloseHandle(hOn_);
  CloseHandle(hOff_);
  hOn_ = hOff_ = nullptr;
  bActive_ = false;
  dwWidth_ = dwHeight_ = 0;
  std::lock_guard<std::mutex> lock(regLock_);
  keys_.clear();
}

bool DirectHost::Format(DWORD dwWidth, DWORD dwHeight) {
  // Stored before sending because Send puts the size in its step text and Release uses it to
  // decide on PIN_STREAM_END.
  dwWidth_ = dwWidth;
  dwHeight_ = dwHeight;
  PinVideoFormatRecord f{};
  f.dwSize = sizeof f;
  f.dwWidth = dwWidth;
  f.dwHeight = dwHeight;
  f.dwImageSize = FrameBytes(dwWidth, dwHeight);
  f.dwMediaType = PIN_MEDIA_TYPE_RGB24;
  f.qwFrameInterval = 333333;
  PinVideoFormatRecord sent = f;
  DWORD r = Send(hInstance_, PIN_VIDEO_FORMAT, &f, sizeof f, From::Frame);
  // Works because Send copies the plug-in's changes back into f, while sent keeps the original.
  if (bCheckRecords_ && std::memcmp(&f, &sent, sizeof f) != 0)
    Failure("PIN_VIDEO_FORMAT: the plug-in changed the format record (" + std::to_string(dwWidth) +
            "x" + std::to_string(dwHeight) + ")");
  if (r != 0) Warning("PIN_VIDEO_FORMAT refused (" + std::to_string(r) + ")");
  return r == 0;
}

// A null pBuffer selects the host's own buffer, and cbBuffer is then replaced too. That buffer is
// reused, so its content carries over from one frame to the next.
bool DirectHost::Frame(BYTE* pBuffer, DWORD cbBuffer) {
  if (pBuffer == nullptr) {
    // Room before the buffer: a stray read just before the frame is the
    // bounds test's to report, not a crash of every other test.
    constexpr size_t kSlack = 4096;
    if (frame_buffer_.empty()) frame_buffer_.resize(kSlack + kFrameBufferBytes);
    // The frame starts at byte 4096 of the vector, with the full kFrameBufferBytes after it.
    pBuffer = frame_buffer_.data() + kSlack;
    cbBuffer = kFrameBufferBytes;
  }
  PinFrameRecord fr{};
  fr.dwSize = sizeof fr;
  fr.cbBuffer = cbBuffer;
  fr.pBuffer = pBuffer;
  // Counted before the call, so a frame that never returns is included.
  ++g_nFramesSent;
  DWORD r = Send(hInstance_, PIN_PROCESS_FRAME, &fr, sizeof fr, From::Frame);
  if (bCheckRecords_ &&
      (fr.dwSize != sizeof fr || fr.cbBuffer != cbBuffer || fr.pBuffer != pBuffer))
    Failure(
        "PIN_PROCESS_FRAME: the plug-in changed the frame record's size, capacity or "
        "buffer address (" +
        std::to_string(dwWidth_) + "x" + std::to_string(dwHeight_) + ")");
  return r == 0;
}

// ------------------------------------------------------ the registry service

DWORD WINAPI DirectHost::Service(void* pManager, DWORD dwOperation, RegRequest* pRequest) {
  // The value is only compared and never dereferenced, so a wrong pointer from the plug-in gives
  // an error instead of a crash.
  if (pManager != g_pHost || g_pHost == nullptr) {
    // No manager value the plug-in was given: nothing to serve it with.
    return PIN_REG_ERR_FAILED;
  }
  return g_pHost->Serve(dwOperation, pRequest);
}

DWORD DirectHost::Serve(DWORD dwOperation, RegRequest* pRequest) {
  ++nRegistryCalls_;
  std::lock_guard<std::mutex> lock(regLock_);
  auto problem = [this](const std::string& text) {
    // Keeps the first problem only; later ones do not replace it. A call outside a message is
    // noted here but still served.
    if (registryProblem_.empty()) registryProblem_ = text;
  };
  if (t_nInMessage == 0)
    problem("the registry service was called (operation " + std::to_string(dwOperation) +
            ") on a thread that was in no message of the manager; it may be called from within "
            "a message only");
  if (dwOperation > PIN_REG_SET_VALUE) return PIN_REG_ERR_BAD_OPERATION;
  if (pRequest == nullptr || pRequest->dwSize < sizeof(RegRequest)) return PIN_REG_ERR_FAILED;
  if (bRefuseRegistry_) return PIN_REG_ERR_FAILED;
  // Looking the handle up first means that a stale or invented one is refused without being
  // touched.
  auto key = keys_.find(pRequest->pKey);
  if (pRequest->pKey == nullptr || key == keys_.end()) {
    // A full path reaches outside the plug-in's two keys, and a key this
    // service did not hand out is none: both are refused, as the manager's are.
    return PIN_REG_ERR_FAILED;
  }
  WString name;
  if (pRequest->pszName != nullptr && pRequest->cbName != 0) {
    size_t n = 0;
    while (n < 256 && pRequest->pszName[n] != 0) ++n;
    // No terminator within 256 characters refuses the name, so 255 is the longest accepted. cbName
    // is tested for zero only and does not limit the scan.
    if (n == 256) return PIN_REG_ERR_FAILED;
    name.assign(pRequest->pszName, n);
  }
  // The store's key is the parent's path plus the name: "Gain" under the machine key becomes
  // "machine\Gain", and an empty name gives "machine\".
  const WString path = key->second + WCHAR('\\') + name;
  switch (dwOperation) {
    case PIN_REG_CREATE_KEY:
    case PIN_REG_OPEN_KEY: {
      if (name.empty() || name.find(WCHAR('.')) == 0) return PIN_REG_ERR_FAILED;
      // Only the address matters, as a unique handle; PIN_REG_CLOSE_KEY frees it. Opening does not
      // check that the key was ever created.
      auto* pNew = new BYTE[4];
      keys_[pNew] = path;
      pRequest->pKey = reinterpret_cast<RegKeyHandle*>(pNew);
      return 0;
    }
    case PIN_REG_CLOSE_KEY:
      if (pRequest->pKey == reinterpret_cast<RegKeyHandle*>(machineKey_) ||
          pRequest->pKey == reinterpret_cast<RegKeyHandle*>(userKey_)) {
        problem("the plug-in closed one of its two settings keys, which the manager owns");
        return PIN_REG_ERR_FAILED;
      }
      delete[] reinterpret_cast<BYTE*>(pRequest->pKey);
      keys_.erase(key);
      return 0;
    case PIN_REG_DELETE_KEY:
      return 0;
    case PIN_REG_QUERY_VALUE: {
      auto v = store_.find(path);
      if (v == store_.end()) return PIN_ERR_PLUGIN_INIT;
      // The size includes the terminator: "abc" needs 4 characters, 8 bytes. A smaller buffer is
      // refused and cbData stays as it was.
      size_t cb = (v->second.size() + 1) * sizeof(WCHAR);
      if (pRequest->pData == nullptr || pRequest->cbData < cb) return PIN_REG_ERR_FAILED;
      std::memcpy(pRequest->pData, v->second.c_str(), cb);
      pRequest->cbData = static_cast<DWORD>(cb);
      return 0;
    }
    default: {  // PIN_REG_SET_VALUE
      if (pRequest->pData == nullptr) return PIN_REG_ERR_FAILED;
      const auto* p = static_cast<const WCHAR*>(pRequest->pData);
      // An odd last byte is dropped and trailing zeros are trimmed, so "abc" stored with or
      // without its terminator gives the same 3 characters.
      size_t n = pRequest->cbData / sizeof(WCHAR);
      while (n > 0 && p[n - 1] == 0) --n;
      store_[path] = WString(p, n);
      // Written out on each change, so the value is already on disk if the plug-in crashes later
      // in this child.
      SaveStore();
      return 0;
    }
  }
}

std::string DirectHost::RegistryProblem() {
  // Serve may be writing the text on another thread, so a copy is made under the lock.
  std::lock_guard<std::mutex> lock(regLock_);
  return registryProblem_;
}

// The store lives in the scratch folder as lines "path<TAB>text" (UTF-8), so
// that a value written in one child is there in the next.
void DirectHost::LoadStore() {
  std::ifstream in(c_.scratch + "/settings.txt");
  std::string line;
  // A missing file ends the loop at once and leaves the store empty. Lines split at their first
  // tab, and a line without one is skipped.
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos)
      store_[reg::Widen(line.substr(0, tab))] = reg::Widen(line.substr(tab + 1));
  }
}

void DirectHost::SaveStore() {
  // Rewrites the whole file from store_; Serve calls this with regLock_ held, so the map cannot
  // change meanwhile.
  std::ofstream out(c_.scratch + "/settings.txt", std::ios::trunc);
  for (auto& [path, text] : store_) out << reg::Narrow(path) << '\t' << reg::Narrow(text) << '\n';
}

}  // namespace mvfx::tool::validate
