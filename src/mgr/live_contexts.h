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

// Ends a close that BeginContextClose began: bClosed removes the context from
// the set (called before its block is freed); otherwise it is usable again.
void EndContextClose(const void* pContext, bool bClosed);

#endif  // MVFX_MGR_LIVE_CONTEXTS_H
