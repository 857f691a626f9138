// The common part of mvfx run's containment (run_guard.h).
#include "run_guard.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "reg_format.h"

namespace mvfx::tool::run {

// Detects plug-in calls that run too long and puts a time limit on closing the manager. HungCall
// asks the manager for its calls in progress, picks the longest and has CallText describe it with
// the message name found here. BoundedClose runs the close on a second thread and, when time runs
// out, uses HungCall to say who is to blame before it ends the process. The names are literals and
// need no allocation, which the POSIX crash handler depends on.
const char* PlugInMessageName(unsigned long dwMessage) {
  switch (dwMessage) {
    case 513:
      return "PIN_QUERY";
    case 516:
      return "PIN_INIT";
    case 517:
      return "PIN_UNINIT";
    case 518:
      return "PIN_SET_SETTINGS";
    case 519:
      return "PIN_DEACTIVATE";
    case 520:
      return "PIN_SET_STREAM_EVENT";
    case 521:
      return "PIN_RELEASE_STREAM_EVENT";
    case 522:
      return "PIN_SET_WINDOW";
    case 523:
      return "PIN_GET_RESOURCE";
    case 524:
      return "PIN_SET_VALUE";
    case 525:
      return "PIN_GET_VALUE";
    case 526:
      return "PIN_SET_TEXT";
    case 527:
      return "PIN_VIDEO_FORMAT";
    case 528:
      return "PIN_PROCESS_FRAME";
    case 529:
      return "PIN_STREAM_END";
    case 530:
      return "PIN_DEVICE_STATE";
    case 531:
      return "PIN_RESET_DEFAULT_VALUE";
    default:
      return "a message";
  }
}

// Builds strings on the heap, so the POSIX crash handler formats its own text instead of calling
// this.
std::string CallText(const PinMgrCallInProgress& call) {
  return "plug-in " + std::to_string(call.dwPlugInId) + " (" + reg::Narrow(call.szLibPath) +
         ") in " + PlugInMessageName(call.dwMessage);
}

std::string HungCall(PFN_MvFxPlugInMgrCallsInProgress pfn, unsigned long dwMilliseconds) {
  if (pfn == nullptr) return std::string();
  PinMgrCallInProgress calls[16] = {};
  DWORD n = pfn(0, calls, 16);
  const PinMgrCallInProgress* pLongest = nullptr;
  // The loop stops at the array's size as well as at n, so a count above 16 cannot lead past its
  // end.
  for (DWORD i = 0; i < n && i < 16; ++i)
    if (calls[i].dwMilliseconds >= dwMilliseconds &&
        (!pLongest || calls[i].dwMilliseconds > pLongest->dwMilliseconds))
      pLongest = &calls[i];
  return pLongest ? CallText(*pLongest) : std::string();
}

void BoundedClose(const std::function<void()>& close, PFN_MvFxPlugInMgrCallsInProgress pfn,
                  unsigned long dwMilliseconds) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    bool bDone = false;
  };
  // Held by both threads through the shared pointer, so neither depends on the other's stack for
  // it.
  auto shared = std::make_shared<Shared>();
  std::thread closer([shared, close] {
    close();
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->bDone = true;
    shared->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(shared->lock);
  // The predicate covers a close that ends before the wait begins: bDone is then already true and
  // no notification is needed.
  if (shared->done.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                            [&] { return shared->bDone; })) {
    lock.unlock();
    closer.join();
    return;
  }
  // A threshold of 0 lets any call in progress qualify, so the longest one is named however young
  // it is.
  std::string who = HungCall(pfn, 0);
  std::fprintf(
      stderr, "mvfx run: closing the manager has not ended within %lu s%s; ending the process\n",
      dwMilliseconds / 1000, who.empty() ? "" : (" (" + who + " has not returned)").c_str());
  // _Exit does not flush stdio buffers, so output still held in them would be lost without these
  // two calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);  // the closer thread is stuck in the plug-in: nothing to join
}

}  // namespace mvfx::tool::run
