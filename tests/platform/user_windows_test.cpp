// Windows, queues and broadcasts: which handles are windows, who may destroy
// them, where posted messages go, what the filters of PeekMessageW and
// GetMessageW let through, waiting and waking, the quit request, broadcasts to
// the top-level windows of several threads, and the clean-up when a thread
// ends with its windows open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "conformance.h"
#include "mvfxrt/kernel.h"
#include "mvfxrt/user.h"

namespace {

// Put into the last error before a call, this value tells "left alone" from "set": a success must
// leave it there, and a refusal must replace it with its own code.
constexpr DWORD kUnset = 0xDEADBEEF;
// As a filter this value selects the messages posted with a null window handle. It is no window
// itself, and IsWindow refuses it.
const HWND kThreadMessages = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

#if defined(__i386__)
// Checked for 32-bit x86 builds alone, where handle, message, wParam and lParam take 4 bytes each:
// time then starts at 16, pt at 20, and the 8 bytes of pt end at 28.
static_assert(sizeof(MSG) == 28, "MSG as on 32-bit Windows");
static_assert(offsetof(MSG, time) == 16 && offsetof(MSG, pt) == 20, "MSG fields");
#endif

// The window belongs to the calling thread, which must also be the one to destroy it. A null
// parent gives a top-level window that broadcasts reach; HWND_MESSAGE gives a message-only window
// that they pass by.
HWND NewWindow(HWND hWndParent = nullptr) {
  return CreateWindowExW(0, WTEXT("UserTestWindow"), WTEXT("test"), WS_OVERLAPPED, 0, 0, 10, 10,
                         hWndParent, nullptr, nullptr, nullptr);
}

// A thread with one window that collects what reaches it until WM_QUIT; it
// ends without destroying its window.
class WindowThread {
 public:
  explicit WindowThread(HWND hWndParent = nullptr) {
    std::promise<HWND> created;
    std::future<HWND> hWnd = created.get_future();
    // Started in the constructor's body and not in an initialiser, because the thread appends to
    // received_, which is declared after thread_ and so is constructed later.
    thread_ = std::thread([this, hWndParent, &created] {
      created.set_value(NewWindow(hWndParent));
      // GetMessageW gives 0 for WM_QUIT and -1 for an error. Both end the loop, and the quit
      // message itself is not stored.
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) received_.push_back(msg);
    });
    // Blocks until the thread has created its window, so hwnd() is set when construction ends and
    // a test can post at once.
    hWnd_ = hWnd.get();
  }
  // A test that called Stop has joined already. Otherwise the thread must be ended here, since
  // destroying a joinable std::thread terminates the process.
  ~WindowThread() {
    if (thread_.joinable()) Stop();
  }
  HWND hwnd() const { return hWnd_; }
  // Ends the thread and returns the messages it received.
  std::vector<MSG> Stop() {
    // The quit message queues behind what was posted earlier, so those messages are collected
    // first. Call this once: afterwards the window is gone with its thread and the post would
    // fail.
    EXPECT_TRUE(PostMessageW(hWnd_, WM_QUIT, 0, 0));
    thread_.join();
    return received_;
  }

 private:
  HWND hWnd_ = nullptr;
  std::thread thread_;
  // Written by the window's thread without a lock, so it may be read only after the join in Stop.
  std::vector<MSG> received_;
};

// Takes everything left in the calling thread's queue.
void Drain() {
  // The tests run on one thread and share its queue, so a leftover message would turn up in the
  // next test. The null filter takes window messages and thread messages alike.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(IsWindow, OnlyLiveWindowsOfTheRuntime) {
  int local = 0;
  // The list mixes null, small numbers, the special handle values and the address of a live
  // variable. Pointing at readable memory must not be enough to pass for a window.
  for (HWND hForged :
       {static_cast<HWND>(nullptr), reinterpret_cast<HWND>(1), HWND_MESSAGE, HWND_BROADCAST,
        kThreadMessages, reinterpret_cast<HWND>(&local), reinterpret_cast<HWND>(0x00010011)})
    EXPECT_FALSE(IsWindow(hForged)) << hForged;

  HWND hTop = NewWindow();
  HWND hMessageOnly = NewWindow(HWND_MESSAGE);
  ASSERT_NE(hTop, nullptr);
  ASSERT_NE(hMessageOnly, nullptr);
  EXPECT_NE(hTop, hMessageOnly);
  EXPECT_TRUE(IsWindow(hTop));
  EXPECT_TRUE(IsWindow(hMessageOnly));
  // Asking about a window is allowed from a thread that does not own it, unlike destroying it.
  BOOL bSeenByOther = FALSE;
  std::thread([&] { bSeenByOther = IsWindow(hTop); }).join();
  EXPECT_TRUE(bSeenByOther);

  EXPECT_TRUE(DestroyWindow(hTop));
  EXPECT_FALSE(IsWindow(hTop));
  SetLastError(kUnset);
  EXPECT_FALSE(DestroyWindow(hTop));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // A new window does not take the handle of the destroyed one.
  HWND hNext = NewWindow();
  EXPECT_NE(hNext, hTop);
  EXPECT_FALSE(IsWindow(hTop));
  EXPECT_TRUE(DestroyWindow(hNext));
  EXPECT_TRUE(DestroyWindow(hMessageOnly));
}

TEST(CreateWindow, RefusesWhatItDoesNotModel) {
  // A live window, so that the last two cases are refused for the relation they ask for and not
  // for a bad parent handle.
  HWND hParent = NewWindow();
  const struct {
    const char* what;
    DWORD dwStyle;
    HWND hWndParent;
    DWORD dwError;
  } cases[] = {
      {"child without parent", WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
      {"forged parent", WS_OVERLAPPED, reinterpret_cast<HWND>(0x1234), ERROR_INVALID_WINDOW_HANDLE},
      {"child window", WS_CHILD, hParent, ERROR_NOT_SUPPORTED},
      {"owned window", WS_POPUP, hParent, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(kUnset);
    EXPECT_EQ(CreateWindowExW(0, WTEXT("UserTestWindow"), nullptr, c.dwStyle, 0, 0, 1, 1,
                              c.hWndParent, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.dwError));
  }
  // Classes are not kept: an atom in place of a name is accepted as it is.
  SetLastError(kUnset);
  // The atom sits in the pointer argument as a plain number, so the class name must not be read
  // through as a string here.
  HWND hAtom = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0xC123)),
                               nullptr, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(hAtom, nullptr);
  EXPECT_EQ(GetLastError(), kUnset);
  EXPECT_TRUE(DestroyWindow(hAtom));
  EXPECT_TRUE(DestroyWindow(hParent));
}

TEST(DestroyWindow, OnlyTheOwningThreadMay) {
  WindowThread owner;
  BOOL bDestroyed = TRUE;
  DWORD dwError = 0;
  SetLastError(kUnset);
  bDestroyed = DestroyWindow(owner.hwnd());
  // Saved before the checks below run, so that nothing they call can replace it.
  dwError = GetLastError();
  EXPECT_FALSE(bDestroyed);
  EXPECT_EQ(dwError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(owner.hwnd()));
  owner.Stop();
}

TEST(PostMessage, GoesToTheQueueOfTheOwningThread) {
  WindowThread owner;
  const UINT uMsg = WM_USER + 5;
  // Posted from this thread and from a third one.
  ASSERT_TRUE(PostMessageW(owner.hwnd(), uMsg, 1, -1));
  std::thread([&] { EXPECT_TRUE(PostMessageW(owner.hwnd(), uMsg, 2, 0x7FFF)); }).join();
  // Nothing of it lands in the poster's own queue.
  MSG msg;
  // PM_NOREMOVE is enough here, as the queue is expected to be empty.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));

  // The second thread starts after the first post has returned and is joined before this line,
  // which fixes the order of the two messages.
  std::vector<MSG> received = owner.Stop();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].hwnd, owner.hwnd());
  EXPECT_EQ(received[0].message, uMsg);
  EXPECT_EQ(received[0].wParam, 1u);
  EXPECT_EQ(received[0].lParam, -1);
  EXPECT_EQ(received[1].wParam, 2u);
  EXPECT_EQ(received[1].lParam, 0x7FFF);
  // Equal times are allowed, because both posts can fall within one tick of the clock.
  EXPECT_LE(received[0].time, received[1].time);
}

TEST(PostMessage, RefusesWhatIsNotAWindow) {
  HWND hGone = NewWindow();
  ASSERT_TRUE(DestroyWindow(hGone));
  int local = 0;
  // A null handle and HWND_BROADCAST are left out since PostMessageW accepts them: the first posts
  // to the calling thread's queue, the second to top-level windows. HWND_MESSAGE serves as a
  // parent but not as a target.
  for (HWND hBad :
       {hGone, reinterpret_cast<HWND>(0x1234), reinterpret_cast<HWND>(&local), HWND_MESSAGE}) {
    SetLastError(kUnset);
    EXPECT_FALSE(PostMessageW(hBad, WM_USER, 0, 0)) << hBad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << hBad;
  }
}

TEST(PostMessage, AFullQueueRefusesMore) {
  HWND hWnd = NewWindow(HWND_MESSAGE);
  // The count doubles as wParam, so the 10000 accepted messages carry 0 to 9999 and the oldest one
  // is 0. The bound of 20000 ends the loop if no limit is enforced.
  int nPosted = 0;
  while (nPosted < 20000 && PostMessageW(hWnd, WM_USER, nPosted, 0)) ++nPosted;
  EXPECT_EQ(nPosted, 10000);
  SetLastError(kUnset);
  EXPECT_FALSE(PostMessageW(hWnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  // Taking one makes room for one.
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, hWnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_TRUE(PostMessageW(hWnd, WM_USER, 0, 0));
  EXPECT_TRUE(DestroyWindow(hWnd));
  Drain();
}

TEST(PeekMessage, FiltersByWindowAndRange) {
  HWND hA = NewWindow();
  HWND hB = NewWindow(HWND_MESSAGE);
  // Its window is used below as a filter that is a live handle but belongs to another thread.
  WindowThread other;
  // In posting order: (window, message, wParam as a tag).
  ASSERT_TRUE(PostMessageW(hA, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(hB, WM_USER + 2, 2, 0));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 3, 3, 0));
  ASSERT_TRUE(PostMessageW(hA, WM_NULL, 4, 0));
  ASSERT_TRUE(PostMessageW(hB, 0xC100, 5, 0));

  // Each case searches the same five messages from the oldest on. A first above the last wraps
  // round: with 0xC000 to 1, tags 1 to 3 lie in the gap and WM_NULL, tag 4, is the first match.
  // From WM_USER + 3 to WM_USER + 1, tag 1 matches already by its upper end.
  const struct {
    const char* what;
    HWND hWnd;
    UINT uFirst, uLast;
    WPARAM expected;  // the tag found first, 0 for none
  } cases[] = {
      {"anything", nullptr, 0, 0, 1},
      {"window A", hA, 0, 0, 1},
      {"window B", hB, 0, 0, 2},
      {"thread messages", kThreadMessages, 0, 0, 3},
      {"range", nullptr, WM_USER + 2, WM_USER + 3, 2},
      {"single identifier", nullptr, WM_USER + 3, WM_USER + 3, 3},
      {"range on window A", hA, WM_USER + 2, 0xFFFF, 0},
      {"WM_NULL alone", hA, WM_NULL, WM_NULL, 1},  // (0, 0) means all
      {"registered identifiers", nullptr, 0xC000, 0xFFFF, 5},
      {"first above last", nullptr, WM_USER + 3, WM_USER + 1, 1},
      {"first above last, gap", nullptr, 0xC000, 0x0001, 4},
      {"window of another thread", other.hwnd(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MSG msg{};
    SetLastError(kUnset);
    // PM_NOREMOVE keeps the queue the same for every case; removing would shift the tags that
    // later cases expect.
    BOOL bFound = PeekMessageW(&msg, c.hWnd, c.uFirst, c.uLast, PM_NOREMOVE);
    EXPECT_EQ(bFound, c.expected != 0);
    if (bFound) {
      EXPECT_EQ(msg.wParam, c.expected);
    }
    // Finding nothing is no failure, so the last error stays as it was, even for the window of
    // another thread.
    EXPECT_EQ(GetLastError(), kUnset);
  }

  // PM_REMOVE takes the messages in posting order, within the filter.
  MSG msg;
  // Window B gives up tags 2 and 5 first, which leaves 1, 3 and 4 for the unfiltered calls further
  // down.
  ASSERT_TRUE(PeekMessageW(&msg, hB, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(msg.hwnd, hB);
  ASSERT_TRUE(PeekMessageW(&msg, hB, 0, 0, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessageW(&msg, hB, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(msg.hwnd, nullptr);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  EXPECT_TRUE(DestroyWindow(hA));
  EXPECT_TRUE(DestroyWindow(hB));
}

TEST(PeekMessage, BadFiltersAndArguments) {
  HWND hGone = NewWindow();
  ASSERT_TRUE(DestroyWindow(hGone));
  MSG msg;
  // The two calls report the same error differently: PeekMessageW with FALSE, which also means
  // "nothing there", and GetMessageW with -1. A loop that only tests GetMessageW for non-zero
  // would therefore go on after an error.
  for (HWND hBad : {hGone, reinterpret_cast<HWND>(0x1234), HWND_MESSAGE}) {
    SetLastError(kUnset);
    EXPECT_FALSE(PeekMessageW(&msg, hBad, 0, 0, PM_REMOVE)) << hBad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(kUnset);
    EXPECT_EQ(GetMessageW(&msg, hBad, 0, 0), -1) << hBad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
  SetLastError(kUnset);
  EXPECT_FALSE(PeekMessageW(nullptr, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(kUnset);
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetMessage, WaitsUntilAMessageArrives) {
  std::promise<HWND> created;
  // Atomic because this thread reads it while the waiter runs. The message and the result are
  // plain variables and are read only after the join.
  std::atomic<bool> returned{false};
  MSG got{};
  // None of the values GetMessageW gives, so a result that was not stored shows.
  BOOL bResult = -2;
  std::thread waiter([&] {
    HWND hWnd = NewWindow(HWND_MESSAGE);
    created.set_value(hWnd);
    bResult = GetMessageW(&got, hWnd, 0, 0);
    returned = true;
    DestroyWindow(hWnd);
  });
  HWND hWnd = created.get_future().get();
  // A pause can only miss a return that comes too early; a slow machine does not make the check
  // fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "returned with an empty queue";
  // A message the filter does not take leaves it waiting.
  HWND hOther = NewWindow();
  // The second window belongs to this thread, so its message goes to this thread's queue and not
  // to the waiter's.
  ASSERT_TRUE(PostMessageW(hOther, WM_USER, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  ASSERT_TRUE(PostMessageW(hWnd, WM_USER + 9, 99, 0));
  waiter.join();
  EXPECT_EQ(bResult, TRUE);
  EXPECT_EQ(got.message, static_cast<UINT>(WM_USER + 9));
  EXPECT_EQ(got.wParam, 99u);
  EXPECT_EQ(got.hwnd, hWnd);
  EXPECT_TRUE(DestroyWindow(hOther));
  Drain();
}

TEST(GetMessage, QuitComesAfterTheOtherMessages) {
  HWND hWnd = NewWindow(HWND_MESSAGE);
  ASSERT_TRUE(PostMessageW(hWnd, WM_USER, 1, 0));
  // The quit request is a state of the thread and has no place in the queue: the message posted
  // after it, with wParam 2, is still delivered first.
  PostQuitMessage(3);
  PostQuitMessage(7);  // the last exit code counts
  ASSERT_TRUE(PostMessageW(hWnd, WM_USER, 2, 0));
  MSG msg;
  // WM_QUIT passes any range and any window filter; PM_NOREMOVE leaves it.
  ASSERT_TRUE(PeekMessageW(&msg, hWnd, WM_APP, WM_APP, PM_NOREMOVE));
  // No queued message matches WM_APP, so the request is reported although two WM_USER messages are
  // still waiting.
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
  // The queue is now empty and the request comes through the window filter. It carries the exit
  // code in wParam and no window handle.
  EXPECT_EQ(GetMessageW(&msg, hWnd, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "quit taken once";

  // A posted WM_QUIT is an ordinary message, except that it passes any range.
  ASSERT_TRUE(PostMessageW(hWnd, WM_QUIT, 5, 0));
  // The queued WM_QUIT also makes GetMessageW return FALSE, but it keeps the window it was posted
  // to, which tells it from a quit request.
  EXPECT_EQ(GetMessageW(&msg, hWnd, WM_USER, WM_USER), FALSE);
  EXPECT_EQ(msg.hwnd, hWnd);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(DestroyWindow(hWnd));
}

TEST(DestroyWindow, DropsTheMessagesPostedToIt) {
  HWND hKept = NewWindow();
  HWND hDropped = NewWindow();
  // Messages for the two windows are interleaved, so the clean-up has to pick them out on both
  // sides of the one that stays.
  ASSERT_TRUE(PostMessageW(hDropped, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageW(hKept, WM_USER, 2, 0));
  ASSERT_TRUE(PostMessageW(hDropped, WM_USER, 3, 0));
  ASSERT_TRUE(DestroyWindow(hDropped));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(hKept));
}

TEST(Broadcast, ReachesTheTopLevelWindowsOfEveryThread) {
  const UINT uQuit = RegisterWindowMessageW(WTEXT("BroadcastTestQuit Message"));
  ASSERT_NE(uQuit, 0u);
  // Each constructor waits for its window, so all three exist before the first broadcast goes out.
  WindowThread first, second, messageOnly(HWND_MESSAGE);

  DWORD dwRecipients = BSM_APPLICATIONS;
  SetLastError(kUnset);
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE, &dwRecipients, uQuit, 0, 0), 0);
  EXPECT_EQ(dwRecipients, static_cast<DWORD>(BSM_APPLICATIONS));
  // Without a recipients variable: every component, applications among them.
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE, nullptr, uQuit, 1, 2), 0);
  // The last error was set once, before the first broadcast, so this covers both calls.
  EXPECT_EQ(GetLastError(), kUnset);
  // HWND_BROADCAST posts to the same windows.
  EXPECT_TRUE(PostMessageW(HWND_BROADCAST, uQuit, 3, 0));

  for (WindowThread* pThread : {&first, &second}) {
    std::vector<MSG> received = pThread->Stop();
    ASSERT_EQ(received.size(), 3u);
    // These are the wParam values of the three posts in order: the broadcast with a recipients
    // variable, the one without, and the post to HWND_BROADCAST.
    const WPARAM expectedTags[] = {0, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(received[i].hwnd, pThread->hwnd());
      EXPECT_EQ(received[i].message, uQuit);
      EXPECT_EQ(received[i].wParam, expectedTags[i]);
    }
    EXPECT_EQ(received[1].lParam, 2);
  }
  EXPECT_TRUE(messageOnly.Stop().empty());
}

TEST(Broadcast, RefusalsAndRecipientsWithoutListeners) {
  WindowThread listener;
  const UINT uMsg = WM_APP + 1;
  // A refusal gives -1 and leaves the recipients as passed in. Asking for drivers only succeeds
  // but clears them to 0, as none took part; leaving out the current process succeeds and keeps
  // BSM_APPLICATIONS.
  const struct {
    const char* what;
    DWORD dwFlags;
    DWORD dwRecipients;
    LONG expected;
    DWORD dwError;  // kUnset when the call succeeds
    DWORD dwRecipientsAfter;
  } cases[] = {
      {"sent broadcast", 0, BSM_APPLICATIONS, -1, ERROR_NOT_SUPPORTED, BSM_APPLICATIONS},
      {"query", BSF_POSTMESSAGE | BSF_QUERY, BSM_APPLICATIONS, -1, ERROR_NOT_SUPPORTED,
       BSM_APPLICATIONS},
      {"unknown flag", BSF_POSTMESSAGE | 0x00010000, BSM_APPLICATIONS, -1, ERROR_INVALID_PARAMETER,
       BSM_APPLICATIONS},
      {"unknown recipient", BSF_POSTMESSAGE, BSM_APPLICATIONS | 0x100, -1, ERROR_INVALID_PARAMETER,
       BSM_APPLICATIONS | 0x100},
      {"drivers only", BSF_POSTMESSAGE, BSM_VXDS | BSM_INSTALLABLEDRIVERS, 1, kUnset, 0},
      {"not to this process", BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, BSM_APPLICATIONS, 1, kUnset,
       BSM_APPLICATIONS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD dwRecipients = c.dwRecipients;
    SetLastError(kUnset);
    EXPECT_EQ(BroadcastSystemMessageW(c.dwFlags, &dwRecipients, uMsg, 0, 0), c.expected);
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_EQ(dwRecipients, c.dwRecipientsAfter);
  }
  // One check for all the cases: neither a refused call nor one aimed elsewhere may have posted to
  // the listener.
  EXPECT_TRUE(listener.Stop().empty());
}

TEST(ThreadEnd, DestroysTheWindowsLeftOpenAndFreesTheQueue) {
  HWND hWindows[3] = {};
  std::thread([&] {
    hWindows[0] = NewWindow();
    hWindows[1] = NewWindow(HWND_MESSAGE);
    hWindows[2] = NewWindow();
    // Messages left in the queue go with it.
    PostMessageW(hWindows[0], WM_USER, 0, 0);
    PostMessageW(nullptr, WM_USER, 0, 0);
    // A pending quit request is left behind too, besides the window message and the thread
    // message.
    PostQuitMessage(0);
  }).join();
  for (HWND hWnd : hWindows) {
    ASSERT_NE(hWnd, nullptr);
    EXPECT_FALSE(IsWindow(hWnd));
    SetLastError(kUnset);
    // The thread is gone, and its handles must fail as unknown windows instead of reaching a queue
    // that no one reads.
    EXPECT_FALSE(PostMessageW(hWnd, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  }
  // A broadcast finds nothing of that thread.
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE, nullptr, WM_APP, 0, 0), 0);
}

// The result goes into the waiter's local variable, which stays alive because the waiter does not
// leave its loop round before the thread has ended.
unsigned WINAPI CreateWindowAndEnd(void* pOut) {
  *static_cast<HWND*>(pOut) = NewWindow();
  return 0;
}

// A waiter that sees a runtime thread end never sees that thread's windows:
// they are destroyed before its handle is signalled.
TEST(ThreadEnd, WindowsAreGoneWhenTheThreadsHandleIsSignalled) {
  // Repeated because a wrong order between clean-up and signal would show only now and then.
  for (int i = 0; i < 200; ++i) {
    HWND hWnd = nullptr;
    HANDLE hThread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &CreateWindowAndEnd, &hWnd, 0, nullptr));
    ASSERT_NE(hThread, nullptr);
    // The wait also makes the handle written by the thread visible here, and its bound of 10
    // seconds keeps a hang from blocking the run.
    ASSERT_EQ(WaitForSingleObject(hThread, 10000), WAIT_OBJECT_0);
    ASSERT_NE(hWnd, nullptr);
    ASSERT_FALSE(IsWindow(hWnd)) << "run " << i;
    CloseHandle(hThread);
  }
}

// Several threads create windows, post to each other's and wait at once; every
// message arrives exactly once at the window it was posted to.
TEST(Concurrency, ThreadsPostToEachOtherWhileWaiting) {
  constexpr int kThreads = 4;
  constexpr int kMessages = 500;  // from each thread to each thread
  std::vector<std::promise<HWND>> created(kThreads);
  // Shared futures let every poster read every handle. Their get() blocks until that window
  // exists, so no thread posts too early.
  std::vector<std::shared_future<HWND>> hWnds;
  for (auto& p : created) hWnds.push_back(p.get_future().share());
  // The cell is receiver * 4 + sender, so thread 2 counts messages from thread 1 in cell 9. A
  // receiver writes only its own four cells, hence no lock.
  std::vector<int> counts(kThreads * kThreads, 0);
  std::vector<std::thread> threads;
  for (int self = 0; self < kThreads; ++self) {
    threads.emplace_back([&, self] {
      HWND hWnd = NewWindow(self % 2 ? HWND_MESSAGE : nullptr);
      created[self].set_value(hWnd);
      // Posting runs on a second thread so that this one can wait meanwhile. At most 4 * 500 =
      // 2000 messages reach one window, well below the queue limit of 10000.
      std::thread poster([&] {
        for (int i = 0; i < kMessages; ++i)
          for (int to = 0; to < kThreads; ++to)
            EXPECT_TRUE(PostMessageW(hWnds[to].get(), WM_USER, self, i));
      });
      MSG msg;
      for (int n = 0; n < kThreads * kMessages; ++n) {
        // The check on wParam also keeps the index into the counts within the receiver's row.
        if (GetMessageW(&msg, hWnd, 0, 0) != TRUE || msg.hwnd != hWnd || msg.wParam >= kThreads) {
          ADD_FAILURE() << "unexpected message " << msg.message << " to " << msg.hwnd;
          break;
        }
        ++counts[self * kThreads + static_cast<int>(msg.wParam)];
      }
      poster.join();
      // With its 2000 messages taken, this window has nothing more to come from the other threads,
      // so anything found here is a duplicate, and destroying the window cannot make a later post
      // fail.
      EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
      EXPECT_TRUE(DestroyWindow(hWnd));
    });
  }
  for (auto& t : threads) t.join();
  for (int n : counts) EXPECT_EQ(n, kMessages);
}

}  // namespace
