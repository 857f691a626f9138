// The set of live manager contexts: see live_contexts.h.
#include "model/live_contexts.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "model/context.h"
#include "mvfx/host.h"

// Declared with the context: the bound of every list mutex wait, and of a
// close's wait for the requests in its context.
DWORD g_dwListMutexTimeoutMs = LIST_MUTEX_TIMEOUT_MS;

namespace {

struct LiveContext {
  const void* pContext;
  DWORD nUsers;       // requests inside the context now
  DWORD nHolds;       // device-thread holds now
  bool bClosing;      // a close has begun: nobody enters
  bool bLeftToHolds;  // the close's rest runs when the last hold goes
};

struct LiveSet {
  std::mutex mutex;
  std::condition_variable left;  // a request left a context
  std::vector<LiveContext> contexts;
};

// Destroyed when the library is unloaded or the process ends, after the host
// has made its last request.
LiveSet& TheSet() {
  static LiveSet set;
  return set;
}

LiveContext* Find(LiveSet& set, const void* pContext) {
  for (LiveContext& c : set.contexts)
    if (c.pContext == pContext) return &c;
  return nullptr;
}

// The contexts that the calling thread is inside, innermost last. A thread
// nests more deeply than this only through plug-ins calling back into the
// manager; beyond it the close's bound still applies.
constexpr unsigned kMaxNesting = 8;
thread_local const void* tInside[kMaxNesting];
thread_local unsigned tDepth = 0;

void PushInside(const void* pContext) {
  if (tDepth < kMaxNesting) tInside[tDepth] = pContext;
  ++tDepth;
}

bool CallerIsInside(const void* pContext) {
  for (unsigned i = 0; i < tDepth && i < kMaxNesting; ++i)
    if (tInside[i] == pContext) return true;
  return false;
}

}  // namespace

bool AddLiveContext(const PinMgrContext* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  try {
    set.contexts.push_back({pContext, 0, 0, false, false});
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool IsLiveContext(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  return Find(set, pContext) != nullptr;
}

bool IsContextClosing(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  LiveContext* c = Find(set, pContext);
  return c != nullptr && c->bClosing;
}

ContextUse::ContextUse(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  LiveContext* c = Find(set, pContext);
  if (c == nullptr || c->bClosing) return;
  ++c->nUsers;
  pContext_ = pContext;
  PushInside(pContext);
}

ContextUse::~ContextUse() {
  if (pContext_ == nullptr) return;
  LiveSet& set = TheSet();
  {
    std::lock_guard<std::mutex> lock(set.mutex);
    --tDepth;
    LiveContext* c = Find(set, pContext_);
    if (c != nullptr) --c->nUsers;  // a context stays in the set while it has users
  }
  set.left.notify_all();
}

DWORD BeginContextClose(const void* pContext) {
  LiveSet& set = TheSet();
  std::unique_lock<std::mutex> lock(set.mutex);
  LiveContext* c = Find(set, pContext);
  if (c == nullptr || c->bClosing) return PIN_ERR_INVALID_PARAM;
  if (CallerIsInside(pContext)) {
    SetLastError(ERROR_BUSY);
    return PIN_ERR_FAILED;
  }
  c->bClosing = true;
  // The vector may not move while this waits: only AddLiveContext grows it,
  // and the entry is found again after every wake.
  bool bAlone = set.left.wait_for(lock, std::chrono::milliseconds(g_dwListMutexTimeoutMs), [&] {
    LiveContext* now = Find(set, pContext);
    return now == nullptr || now->nUsers == 0;
  });
  if (!bAlone) {
    Find(set, pContext)->bClosing = false;
    SetLastError(WAIT_TIMEOUT);
    return PIN_ERR_FAILED;
  }
  return 0;
}

bool HoldLiveContext(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  LiveContext* c = Find(set, pContext);
  if (c == nullptr) return false;
  ++c->nHolds;
  PushInside(pContext);
  return true;
}

bool ReleaseLiveContextHold(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  if (tDepth != 0) --tDepth;
  LiveContext* c = Find(set, pContext);
  if (c == nullptr || c->nHolds == 0) return false;
  --c->nHolds;
  return c->nHolds == 0 && c->bLeftToHolds;
}

bool LeaveCloseToHolders(const void* pContext) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  LiveContext* c = Find(set, pContext);
  if (c == nullptr || c->nHolds == 0) return false;
  c->bLeftToHolds = true;
  return true;
}

void EndContextClose(const void* pContext, bool bClosed) {
  LiveSet& set = TheSet();
  std::lock_guard<std::mutex> lock(set.mutex);
  for (auto it = set.contexts.begin(); it != set.contexts.end(); ++it) {
    if (it->pContext != pContext) continue;
    if (bClosed) {
      set.contexts.erase(it);
    } else {
      it->bClosing = false;
    }
    return;
  }
}
