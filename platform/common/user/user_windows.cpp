// Windows, message queues and broadcasts of the runtime (no system calls of
// their own: the runtime's threads, tick count and locks).
//
// One lock guards the window table and every queue: the calls are short and
// rare next to frame work, and a single lock keeps "find the window, then its
// owner's queue" free of races with the owner destroying it or ending.
//
// A thread gets its queue on its first call that needs one (creating a window,
// posting to itself, waiting for a message, asking to quit) and keeps it until
// it ends; then its windows are destroyed and its queue freed with the
// messages still in it. A window handle is a key of the window table, never a
// pointer; handles are handed out in increasing order and are not reused
// until the whole range has been gone through, so that a stale handle does not
// name a newer window.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "common/kernel/kernel_internal.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/user.h"

namespace {

// Handle values: even, above the special handles, below any sign bit.
constexpr uintptr_t kFirstHandle = 0x00010010;
constexpr uintptr_t kLastHandle = 0x7FFFFFFE;
// The posted messages a queue holds at most, the default limit of Windows.
constexpr size_t kQueueQuota = 10000;
// The thread-messages-only filter of PeekMessageW and GetMessageW.
const HWND kThreadMessages = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

struct Posted {
  HWND hwnd;  // null for a thread message
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds, when posted
};

struct Queue {
  std::deque<Posted> posted;
  bool quitPending = false;  // PostQuitMessage was called and WM_QUIT not yet taken
  INT quitCode = 0;
  std::condition_variable arrived;  // only the owning thread waits on it
};

struct Window {
  Queue* owner;      // the queue of the thread that created it
  bool messageOnly;  // created under HWND_MESSAGE: not a top-level window
};

struct WindowState {
  std::mutex lock;
  std::map<uintptr_t, Window> windows;  // ordered, so broadcasts go out in creation order
  uintptr_t next = kFirstHandle;
};

// Never destroyed: threads may still post while the process exits.
WindowState& State() {
  static WindowState* state = new WindowState;
  return *state;
}

// The calling thread's queue; its destructor runs when the thread ends (for the
// main thread, at exit, before static objects go).
struct ThreadLink {
  Queue* queue = nullptr;
  ~ThreadLink();
};

thread_local ThreadLink t_link;

// Destroys the calling thread's windows and frees its queue. Threads of the
// runtime do it before their handle is signalled, so that a thread that waits
// for another's end never sees its windows; other threads at the end of their
// thread_local life.
void EndThreadWindows() {
  if (!t_link.queue) return;
  WindowState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto it = state.windows.begin(); it != state.windows.end();) {
    if (it->second.owner == t_link.queue)
      it = state.windows.erase(it);
    else
      ++it;
  }
  delete t_link.queue;
  t_link.queue = nullptr;
}

ThreadLink::~ThreadLink() {
  if (queue) EndThreadWindows();
}

[[maybe_unused]] const bool g_bThreadEndHookSet =
    (mvfxrt::SetThreadEndHook(&EndThreadWindows), true);

// The calling thread's queue, created on first use. Lock held.
Queue* OwnQueue() {
  if (!t_link.queue) t_link.queue = new Queue;
  return t_link.queue;
}

uintptr_t Key(HWND hWnd) { return reinterpret_cast<uintptr_t>(hWnd); }

// A handle not in use. Lock held.
uintptr_t NewHandle(WindowState& state) {
  for (;;) {
    uintptr_t value = state.next;
    state.next = value >= kLastHandle ? kFirstHandle : value + 2;
    if (state.windows.find(value) == state.windows.end()) return value;
  }
}

// Appends a message and wakes the owner. Lock held. Returns an error code.
DWORD Enqueue(Queue* queue, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (queue->posted.size() >= kQueueQuota) return ERROR_NOT_ENOUGH_QUOTA;
  try {
    queue->posted.push_back(Posted{hWnd, message, wParam, lParam, GetTickCount()});
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  queue->arrived.notify_one();
  return ERROR_SUCCESS;
}

// Posts to every top-level window; a window whose queue is full (or that finds
// no memory) misses the message and the others still get it. Lock held.
void PostToTopLevel(WindowState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  for (auto& [value, window] : state.windows)
    if (!window.messageOnly)
      Enqueue(window.owner, reinterpret_cast<HWND>(value), message, wParam, lParam);
}

struct Filter {
  HWND hWnd;
  UINT first;
  UINT last;
};

bool Passes(const Posted& m, const Filter& f) {
  if (f.hWnd == kThreadMessages) {
    if (m.hwnd) return false;
  } else if (f.hWnd && m.hwnd != f.hWnd) {
    return false;
  }
  if (m.message == WM_QUIT || (f.first == 0 && f.last == 0)) return true;
  if (f.first > f.last) return m.message >= f.first || m.message <= f.last;
  return m.message >= f.first && m.message <= f.last;
}

// A window filter names no window. Lock held.
bool BadFilter(WindowState& state, HWND hWnd) {
  return hWnd && hWnd != kThreadMessages && state.windows.find(Key(hWnd)) == state.windows.end();
}

// The oldest message that passes the filter, else the quit request. Lock held.
bool Take(Queue* queue, const Filter& filter, bool remove, MSG* out) {
  for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
    if (!Passes(*it, filter)) continue;
    *out = MSG{it->hwnd, it->message, it->wParam, it->lParam, it->time, POINT{0, 0}};
    if (remove) queue->posted.erase(it);
    return true;
  }
  if (!queue->quitPending) return false;
  *out =
      MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, GetTickCount(), POINT{0, 0}};
  if (remove) queue->quitPending = false;
  return true;
}

}  // namespace

MVFXRT_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                       DWORD dwStyle, INT X, INT Y, INT nWidth, INT nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam) {
  DWORD error = ERROR_SUCCESS;
  HWND hWnd = nullptr;
  {
    WindowState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!hWndParent && (dwStyle & WS_CHILD)) {
      error = ERROR_TLW_WITH_WSCHILD;
    } else if (hWndParent && hWndParent != HWND_MESSAGE) {
      error =
          state.windows.count(Key(hWndParent)) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_WINDOW_HANDLE;
    } else {
      try {
        Queue* queue = OwnQueue();
        uintptr_t value = NewHandle(state);
        state.windows.emplace(value, Window{queue, hWndParent == HWND_MESSAGE});
        hWnd = reinterpret_cast<HWND>(value);
      } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  if (error) SetLastError(error);
  return hWnd;
}

MVFXRT_API BOOL WINAPI DestroyWindow(HWND hWnd) {
  DWORD error = ERROR_SUCCESS;
  {
    WindowState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.windows.find(Key(hWnd));
    if (!hWnd || it == state.windows.end()) {
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else if (it->second.owner != t_link.queue) {
      error = ERROR_ACCESS_DENIED;
    } else {
      std::deque<Posted>& posted = it->second.owner->posted;
      for (auto m = posted.begin(); m != posted.end();)
        m = m->hwnd == hWnd ? posted.erase(m) : m + 1;
      state.windows.erase(it);
    }
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

MVFXRT_API BOOL WINAPI IsWindow(HWND hWnd) {
  if (!hWnd) return FALSE;
  WindowState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.windows.count(Key(hWnd)) ? TRUE : FALSE;
}

MVFXRT_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  DWORD error = ERROR_SUCCESS;
  {
    WindowState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    try {
      if (hWnd == HWND_BROADCAST) {
        PostToTopLevel(state, Msg, wParam, lParam);
      } else if (!hWnd) {
        error = Enqueue(OwnQueue(), nullptr, Msg, wParam, lParam);
      } else {
        auto it = state.windows.find(Key(hWnd));
        error = it == state.windows.end() ? ERROR_INVALID_WINDOW_HANDLE
                                          : Enqueue(it->second.owner, hWnd, Msg, wParam, lParam);
      }
    } catch (const std::bad_alloc&) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

MVFXRT_API BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowState& state = State();
  std::unique_lock<std::mutex> guard(state.lock);
  if (BadFilter(state, hWnd)) {
    guard.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A thread without a queue has nothing to find.
  if (!t_link.queue) return FALSE;
  Filter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  return Take(t_link.queue, filter, (wRemoveMsg & PM_REMOVE) != 0, lpMsg) ? TRUE : FALSE;
}

MVFXRT_API BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  DWORD error = ERROR_SUCCESS;
  {
    WindowState& state = State();
    std::unique_lock<std::mutex> guard(state.lock);
    if (!lpMsg) {
      error = ERROR_INVALID_PARAMETER;
    } else if (BadFilter(state, hWnd)) {
      error = ERROR_INVALID_WINDOW_HANDLE;
    } else {
      try {
        Queue* queue = OwnQueue();
        Filter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
        while (!Take(queue, filter, true, lpMsg)) queue->arrived.wait(guard);
      } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
      }
    }
  }
  if (error) {
    SetLastError(error);
    return -1;
  }
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

MVFXRT_API VOID WINAPI PostQuitMessage(INT nExitCode) {
  WindowState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  try {
    Queue* queue = OwnQueue();
    queue->quitPending = true;
    queue->quitCode = nExitCode;
  } catch (const std::bad_alloc&) {
    // Nothing to report through: PostQuitMessage has no result.
  }
}

MVFXRT_API LONG WINAPI BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam,
                                               LPARAM lParam) {
  constexpr DWORD kKnownFlags = BSF_QUERY | BSF_IGNORECURRENTTASK | BSF_FLUSHDISK | BSF_NOHANG |
                                BSF_POSTMESSAGE | BSF_FORCEIFHUNG | BSF_NOTIMEOUTIFNOTHUNG |
                                BSF_ALLOWSFW | BSF_SENDNOTIFYMESSAGE;
  constexpr DWORD kKnownRecipients =
      BSM_VXDS | BSM_NETDRIVER | BSM_INSTALLABLEDRIVERS | BSM_APPLICATIONS | BSM_ALLDESKTOPS;
  DWORD recipients = lpInfo ? *lpInfo : BSM_ALLCOMPONENTS;
  if ((flags & ~kKnownFlags) || (recipients & ~kKnownRecipients)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Sending waits for window procedures to answer, and windows here have none.
  if (!(flags & BSF_POSTMESSAGE) || (flags & BSF_QUERY)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  bool toApplications =
      recipients == BSM_ALLCOMPONENTS || (recipients & (BSM_APPLICATIONS | BSM_ALLDESKTOPS)) != 0;
  if (toApplications && !(flags & BSF_IGNORECURRENTTASK)) {
    WindowState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    PostToTopLevel(state, Msg, wParam, lParam);
  }
  if (lpInfo) *lpInfo = toApplications ? BSM_APPLICATIONS : 0;
  return 1;
}
