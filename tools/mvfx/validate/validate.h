// mvfx validate: a plug-in validator. The parent (validate_cmd.cpp) installs
// the plug-in in a scratch registry of its own, runs every chosen test in a
// child process of its own (the child machinery of `mvfx plugins check`,
// ../plugins_check.h) and prints one line per test. The child
// (`mvfx validate --child TEST ...`, a hidden option) runs one test and
// reports on the check's channel:
//   step <what>     the message or action in progress (named after a crash)
//   fail <detail>   one failure; the test has failed
//   warn <detail>   one warning
//   skip <reason>   the test does not apply
//   note <detail>   what the author may want to know (times, sizes)
//   done            the test ran to its end
// Tests that drive the plug-in directly (direct_host.h) play the manager
// themselves, with guard pages around records and frames; the others drive
// the real manager with a virtual camera in the child (manager_tests.cpp).
#ifndef MVFX_TOOLS_VALIDATE_H
#define MVFX_TOOLS_VALIDATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mvfxrt/win32.h"

namespace mvfx::tool::validate {

// What a child knows of the run.
struct ChildContext {
  std::string lib;  // the plug-in library
  DWORD dwId = 1;   // its catalogue values
  DWORD dwCategory = 0;
  DWORD dwSizeIndex = 0;
  DWORD dwFormatIndex = 0;
  int nLevel = 1;
  uint32_t uSeed = 1;
  int nPhase = 0;       // a test of several processes: which one this is
  std::string scratch;  // the run's scratch folder
  std::string product;  // the scratch registry's product
};

struct TestInfo {
  const char* pszName;
  int nLevel;       // the lowest level that runs it
  int nPhases;      // child processes, one after the other
  double dTimeout;  // seconds per child at level 1 and 2 (doubled at 3)
  void (*pfnRun)(const ChildContext&);
  const char* pszWhat;  // one line for the help and the docs
};

// Every test in the order it runs.
const std::vector<TestInfo>& Tests();

// Report lines of the child.
void Step(const std::string& what);
void Failure(const std::string& detail);
void Warning(const std::string& detail);
void Skip(const std::string& reason);
void Note(const std::string& detail);

std::string MessageName(DWORD dwMessage);
std::string Hex(DWORD dw);

// The tests, by file.
void TestLoad(const ChildContext& c);
void TestQuery(const ChildContext& c);
void TestLifecycle(const ChildContext& c);
void TestThreads(const ChildContext& c);
void TestFrameBounds(const ChildContext& c);
void TestFrameSize(const ChildContext& c);
void TestSettings(const ChildContext& c);
void TestLeaks(const ChildContext& c);
void TestTiming(const ChildContext& c);
void TestStream(const ChildContext& c);
void TestFormatChange(const ChildContext& c);
void TestUnload(const ChildContext& c);
void TestSoak(const ChildContext& c);

// ------------------------------------------------ system parts (validate_posix/win32)

// A block with inaccessible pages around it: [p, p + cb) is readable and
// writable, the page before the block's first page and the page after its
// last are not. With bAtEnd the block ends where the guard page after it
// begins (so a read one byte past is caught); otherwise it starts at a page.
struct Guarded {
  BYTE* p = nullptr;
  size_t cb = 0;
  void* pBase = nullptr;
  size_t cbBase = 0;
};
Guarded AllocGuarded(size_t cb, bool bAtEnd);
void FreeGuarded(Guarded* pBlock);

// Makes an access to a guard page of the frame block (the frame is
// [pFrame, pFrame + cbFrame)) a report line "fail" with the offset from the
// frame's first byte, then ends the child: a bounds fault, not a crash.
// Other faults end the child as a crash, after a "note" with the address and,
// where the system gives one, the stack. Null pFrame: no frame in a call.
void InstallFaultReporter();
// The report of an access at nOffset from a frame's first byte, into sz (no
// allocation: the fault reporters call it from a signal or exception handler).
void FormatBoundsHit(char* psz, size_t cch, const char* pszWhat, long nOffset, size_t cbFrame,
                     bool bWrite);

// A function that the fault reporter calls on the crashing thread before it
// reports a crash (the manager's tests name the plug-in call there).
void SetCrashHook(void (*pfnHook)());
void WatchFrame(const BYTE* pFrame, size_t cbFrame, const Guarded* pBlock, const std::string& what);

// Frames this process has sent the plug-in itself; a crash report names the
// frame it happened in.
extern std::atomic<unsigned> g_nFramesSent;

// The process's counts for the leak test.
struct Counts {
  long nHandles = -1;
  long nHeapBlocks = -1;
  long nThreads = -1;
  long nModules = -1;
};
Counts ReadCounts();

// The scratch folder of a run, made and removed by the parent. The scratch
// registry: on POSIX a registry folder of its own inside it (the product
// keeps its name); on Windows, whose registry is the system's, a product name
// of the run's own, whose keys are deleted at the end.
std::string MakeScratchFolder();
void RemoveScratchFolder(const std::string& folder);
std::string UseScratchRegistry(const std::string& folder, const std::string& product);
void EndScratchRegistry(const std::string& product);
// In a test's process: enters the scratch registry that the parent named.
void EnterScratchRegistry();

}  // namespace mvfx::tool::validate

#endif  // MVFX_TOOLS_VALIDATE_H
