// The manager's live contexts: every context that an open has handed out and
// no close has taken back. The host names a context by its address; the set
// answers whether an address is one of them without following it, so that a
// closed, freed, foreign or unmapped pointer is refused without being read,
// and it keeps a context from being torn down while a request runs in it.
//
// Rules:
// - A request on a context enters it (ContextUse) before its handler runs and
//   leaves it when the handler returns. A context that is not in the set, or
//   whose close has begun, cannot be entered: the request gets
//   PIN_ERR_INVALID_PARAM.
// - A close marks the context as closing, so that no new request enters it,
//   then waits until every request in it has left, for at most the list mutex
//   bound. If they do not leave in time, or the closing thread is itself
//   inside a request on the context (a plug-in's callback that closes its own
//   manager), the close fails with PIN_ERR_FAILED and the context stays usable.
// - The context leaves the set before its block is freed, so an address that
//   a later open receives again is live again only through that open.
//
// - A device thread of the context (the frame thread, the device event
//   watcher) holds it (HoldLiveContext) for the length of each stretch in
//   which it uses the manager: a broadcast, a stream subscription. A hold is
//   taken only while the thread holds its camera record with the manager
//   still set in it, so it is never taken on a context whose camera is gone.
//   A close does not wait for holds: a hold that outlives the camera's
//   teardown (a thread that outlived its bound) keeps the block, its plug-in
//   list and its keys, and the last hold released finishes the close on its
//   thread (LeaveCloseToHolders). A thread that holds a context, like one
//   inside a request on it, cannot close it.
//
// One mutex guards the set; no handler runs under it.
#ifndef MVFX_MGR_LIVE_CONTEXTS_H
#define MVFX_MGR_LIVE_CONTEXTS_H

#include "mvfxrt/types.h"

struct PinMgrContext;

// Adds a context that an open is about to hand out. False (last error
// ERROR_NOT_ENOUGH_MEMORY) when the set cannot grow.
bool AddLiveContext(const PinMgrContext* pContext);

// True while pContext is in the set (closing or not); for tests and checks.
bool IsLiveContext(const void* pContext);

// True while pContext's close has begun and not ended; for tests.
bool IsContextClosing(const void* pContext);

// A request's hold on its context for the length of one handler.
class ContextUse {
 public:
  explicit ContextUse(const void* pContext);
  ~ContextUse();
  ContextUse(const ContextUse&) = delete;
  ContextUse& operator=(const ContextUse&) = delete;
  // False when the context could not be entered.
  bool Entered() const { return pContext_ != nullptr; }

 private:
  const void* pContext_ = nullptr;
};

// Begins a close: 0 once pContext is marked closing and no request is in it;
// PIN_ERR_INVALID_PARAM when it is not live or another close has begun;
// PIN_ERR_FAILED (last error WAIT_TIMEOUT) when the requests in it did not
// leave within the bound, or the caller itself is inside one of them.
DWORD BeginContextClose(const void* pContext);

// Takes one device-thread hold on a live context (closing or not); false
// when it is not in the set.
bool HoldLiveContext(const void* pContext);

// Drops a hold taken by the calling thread. True when it was the last hold of
// a context whose close was left to its holders: the caller then finishes
// that close (FinishLeftClose) and uses the context no more.
bool ReleaseLiveContextHold(const void* pContext);

// Asked by a close once the camera is torn down: true when device threads
// still hold the context, and the rest of the close is then left to the last
// of them; false when the close goes on at once.
bool LeaveCloseToHolders(const void* pContext);

// Ends a close that BeginContextClose began: bClosed removes the context from
// the set (called before its block is freed); otherwise it is usable again.
void EndContextClose(const void* pContext, bool bClosed);

#endif  // MVFX_MGR_LIVE_CONTEXTS_H
