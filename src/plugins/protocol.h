// The plug-in protocol as the manager drives it: loading a plug-in library
// and finding its entry point, sending it a message, and keeping the calls
// into one plug-in apart from the operations that change what it is (loading,
// activation, unloading, the reset).
//
// Calls and lifecycle sections. The query requests, the frame thread and the
// device event watcher walk the plug-in list without a lock, so a call into a
// plug-in can meet an unload of that plug-in on another thread. Every message
// therefore goes out through SendPlugInMessage, which counts the call in the
// plug-in's own record for its duration, and every operation that loads,
// activates, resets or unloads a plug-in runs inside a lifecycle section
// (BeginPlugInLifecycle ... EndPlugInLifecycle). A section starts only when
// no counted call of another thread is running into that plug-in, and while
// it lasts other threads' messages to the plug-in are not sent (they answer
// PLUGIN_NOT_READY, as for a plug-in that is not loaded). The thread that owns
// a section sends its own messages through SendPlugInMessage as usual.
// Sections of one plug-in follow each other; a thread may nest them.
//
// A call takes no lock and allocates nothing: it counts itself in the
// record's dwCalls with one atomic operation (and leaves with another) while
// no section holds or awaits the plug-in. Sections wait and wake under one
// lock of this module; a call takes it only when it is the last one out
// while a section waits.
#ifndef MVFX_PLUGINS_PROTOCOL_H
#define MVFX_PLUGINS_PROTOCOL_H

#include "model/catalogue.h"
#include "mvfx/plugin.h"
#include "mvfxrt/win32.h"
#include "support/shared_word.h"

#ifndef ERROR_POSSIBLE_DEADLOCK
#define ERROR_POSSIBLE_DEADLOCK 1131L  // a section asked for inside a call into the same plug-in
#endif

// Converts between function pointer types through the generic one, as
// GetProcAddress results and the record's FARPROC field need.
template <typename To, typename From>
To FunctionCast(From pfn) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(pfn));
}

// The export that every plug-in library has, as GetProcAddress is given it.
extern const char kPlugInEntryPointName[];  // "MvFxPlugInEntryPoint"

// Loads pszLibPath with LoadLibraryW and finds MvFxPlugInEntryPoint in it.
// Returns 1 with *phModule and *ppfnEntryPoint set. Returns 0 with both null
// when the library does not load (last error: the loader's code) or lacks the
// export (the library is freed again; last error ERROR_PROC_NOT_FOUND). Every
// failure writes one line to the debug output: "<pszCaller> - LoadLibrary(<path>)"
// or "<pszCaller> - GetProcAddress(<path>)" and the error code, after the
// loader's own line with its reason (missing file, wrong architecture,
// missing dependency or symbol).
BOOL LoadPlugInLibrary(const WCHAR* pszLibPath, const char* pszCaller, HMODULE* phModule,
                       PFN_MvFxPlugInEntryPoint* ppfnEntryPoint);

// What a plug-in must be for a message to go out.
enum PlugInNeed : DWORD {
  PLUGIN_NEEDS_LOADED = 0,       // pfnEntryPoint set
  PLUGIN_NEEDS_INITIALISED = 1,  // pfnEntryPoint set and hInstance not 0
};

// The outcome of SendPlugInMessage.
enum PlugInSend : DWORD {
  PLUGIN_SENT = 0,       // the entry point was called; *pdwAnswer holds its result
  PLUGIN_NOT_READY = 1,  // not sent: the plug-in lacks what dwNeed asks for, or
                         // another thread holds its lifecycle section
};

// Sends one message through the plug-in's entry point. The first argument
// of the call is the plug-in's hInstance, or 0 when bInstanceZero is set
// (PIN_QUERY, PIN_GET_RESOURCE). The call is counted in the plug-in's usage
// record while it runs, so no other thread's lifecycle section can free the
// library under it. Safe from any thread.
PlugInSend SendPlugInMessage(PlugInContext* pPlugIn, DWORD dwNeed, BOOL bInstanceZero,
                             DWORD dwMessage, void* pRecord, DWORD* pdwAnswer);

// Starts a lifecycle section on pPlugIn for the calling thread: waits until
// no counted call of another thread runs into the plug-in and no other
// thread holds a section. Returns 0 (and starts nothing; last error
// ERROR_POSSIBLE_DEADLOCK) when the calling thread is itself inside a call
// into this plug-in, which the section would wait for forever.
BOOL BeginPlugInLifecycle(PlugInContext* pPlugIn);
// Ends the calling thread's innermost section on pPlugIn.
void EndPlugInLifecycle(PlugInContext* pPlugIn);
// Threads now waiting to start a section on pPlugIn (for diagnostics).
DWORD PlugInLifecycleWaiters(const PlugInContext* pPlugIn);

// A section for the length of one scope; Held() says whether it started.
class LifecycleSection {
 public:
  explicit LifecycleSection(PlugInContext* pPlugIn)
      : m_pPlugIn(pPlugIn), m_bHeld(BeginPlugInLifecycle(pPlugIn)) {}
  ~LifecycleSection() {
    if (m_bHeld) EndPlugInLifecycle(m_pPlugIn);
  }
  LifecycleSection(const LifecycleSection&) = delete;
  LifecycleSection& operator=(const LifecycleSection&) = delete;
  bool Held() const { return m_bHeld; }

 private:
  PlugInContext* m_pPlugIn;
  bool m_bHeld;
};

// Changes a plug-in's module, entry point and instance value; only the
// section's owner calls them, while no other thread's call can run, so a
// SendPlugInMessage sees either the old three or the new three.
void PublishPlugInModule(PlugInContext* pPlugIn, HMODULE hModule,
                         PFN_MvFxPlugInEntryPoint pfnEntryPoint, DWORD hInstance);
void PublishPlugInInstance(PlugInContext* pPlugIn, DWORD hInstance);

// Reads the entry point and instance value (the section's owner, or a
// thread whose call is counted).
void ReadPlugInModule(const PlugInContext* pPlugIn, PFN_MvFxPlugInEntryPoint* ppfnEntryPoint,
                      DWORD* phInstance);

// Unloads the library of a plug-in that holds one: clears hInstance and
// pfnEntryPoint, frees hModule and clears it. The caller owns a section.
void FreePlugInModule(PlugInContext* pPlugIn);

// Bounded copy of a NUL-terminated UTF-16 text into a field of cchDst
// characters. Returns 1 when it fitted; otherwise copies cchDst - 1
// characters and a terminator, sets the last error to
// ERROR_INSUFFICIENT_BUFFER and returns 0. A text read from a record is
// looked at only within cchSrc characters (no terminator there: it does not
// fit).
BOOL CopyBoundedText(WCHAR* pszDst, DWORD cchDst, const WCHAR* pszSrc, DWORD cchSrc);

// A plug-in's bStreaming and the manager's stream words change only under the
// stream semaphore, but the frame thread and the dispatcher look at them
// without it: those reads and the writes go through these two.
inline DWORD ReadStreamWord(const DWORD& dw) { return LoadSharedWord(dw); }
inline void WriteStreamWord(DWORD& dw, DWORD dwValue) { StoreSharedWord(dw, dwValue); }

#endif  // MVFX_PLUGINS_PROTOCOL_H
