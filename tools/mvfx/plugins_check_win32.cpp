// mvfx plugins check over Windows processes: the child is started with
// CreateProcessW and writes its report lines on the write end of an anonymous
// pipe, whose handle value its command line names (--report). The child
// inherits exactly that handle and its standard handles, which are the null
// device (STARTUPINFOEX with a PROC_THREAD_ATTRIBUTE_HANDLE_LIST). A child
// that outlives the timeout is stopped with TerminateProcess; one that ends
// with an exception's status (0xC0000005 and the like) is named by it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mvfxrt/win32.h"
#include "plugins_check.h"
#include "reg_format.h"
#include "result_names.h"
#include "tool_common.h"

namespace mvfx::tool::check {
namespace {

[[noreturn]] void Fail(const std::string& message) { tool::Fail("plugins check", message); }

std::string ErrorText(DWORD dwError) { return "error " + Win32ErrorText(dwError); }

// The report's write end in the child.
HANDLE g_hReport = INVALID_HANDLE_VALUE;

// Closes a handle when it goes out of scope.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// One argument as CommandLineToArgvW and the C runtime read it back: in
// quotes when it has a space, a tab or a quote (or is empty); a quote is
// escaped with a backslash, and the backslashes before a quote (or before the
// closing quote) are doubled.
void AppendArgument(std::basic_string<WCHAR>* pLine, const std::basic_string<WCHAR>& arg) {
  if (!pLine->empty()) pLine->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::basic_string<WCHAR>::npos) {
    *pLine += arg;
    return;
  }
  pLine->push_back(L'"');
  size_t nBackslashes = 0;
  for (WCHAR c : arg) {
    if (c == L'\\') {
      ++nBackslashes;
      continue;
    }
    if (c == L'"') nBackslashes = nBackslashes * 2 + 1;
    pLine->append(nBackslashes, L'\\');
    nBackslashes = 0;
    pLine->push_back(c);
  }
  pLine->append(nBackslashes * 2, L'\\');
  pLine->push_back(L'"');
}

// Exit statuses that are exceptions, not a program's own exit code: the
// error severity of NTSTATUS, and the breakpoint and fatal-exit statuses.
bool IsException(DWORD dwStatus) {
  return (dwStatus & 0xC0000000u) == 0xC0000000u || dwStatus == 0x80000003u ||
         dwStatus == 0x40000015u;
}

std::string ExceptionName(DWORD dwStatus) {
  struct Name {
    DWORD dw;
    const char* psz;
  };
  static const Name kNames[] = {
      {0xC0000005u, "access violation"},
      {0xC000001Du, "illegal instruction"},
      {0xC0000094u, "integer division by zero"},
      {0xC0000095u, "integer overflow"},
      {0xC00000FDu, "stack overflow"},
      {0xC0000374u, "heap corruption"},
      {0xC0000409u, "stack buffer overrun or fast fail"},
      {0x80000003u, "breakpoint"},
      {0x40000015u, "fatal application exit"},
  };
  char sz[32];
  std::snprintf(sz, sizeof sz, "exception 0x%08X", static_cast<unsigned>(dwStatus));
  std::string text = sz;
  for (const Name& n : kNames)
    if (n.dw == dwStatus) text += std::string(" (") + n.psz + ")";
  return text;
}

// Reads what the pipe holds now, without waiting. False once the pipe is
// broken (every write end closed) and empty.
bool Drain(HANDLE hRead, std::string* pText) {
  for (;;) {
    DWORD cbAvail = 0;
    if (!PeekNamedPipe(hRead, nullptr, 0, nullptr, &cbAvail, nullptr)) return false;
    if (cbAvail == 0) return true;
    char buf[4096];
    DWORD cbRead = 0;
    DWORD cb = cbAvail < sizeof buf ? cbAvail : static_cast<DWORD>(sizeof buf);
    if (!ReadFile(hRead, buf, cb, &cbRead, nullptr) || cbRead == 0) return false;
    pText->append(buf, cbRead);
  }
}

}  // namespace

bool OpenReport(const std::string& channel) {
  if (channel.empty()) return false;
  char* pEnd = nullptr;
  errno = 0;
  unsigned long long ull = std::strtoull(channel.c_str(), &pEnd, 10);
  if (*pEnd != 0 || errno != 0 || ull == 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ull));
  // Only a pipe is taken: a number that names some other object of the
  // process is no report channel.
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  g_hReport = h;
  return true;
}

void WriteReport(const std::string& line) {
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    DWORD cbWritten = 0;
    if (!WriteFile(g_hReport, p, static_cast<DWORD>(n), &cbWritten, nullptr) || cbWritten == 0)
      return;
    p += cbWritten;
    n -= cbWritten;
  }
}

void QuietChild() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

ChildEnd RunChild(const std::vector<std::string>& args, double dTimeout, std::string* pText) {
  std::vector<WCHAR> self(32768);
  DWORD cchSelf = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (cchSelf == 0 || cchSelf >= self.size())
    Fail("cannot name this program: " + ErrorText(GetLastError()));

  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  Handle read, write, nulIn, nulOut;
  if (!CreatePipe(&read.h, &write.h, &sa, 0))
    Fail("cannot make a pipe: " + ErrorText(GetLastError()));
  SetHandleInformation(read.h, HANDLE_FLAG_INHERIT, 0);
  nulIn.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                        OPEN_EXISTING, 0, nullptr);
  nulOut.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
  if (nulIn.h == INVALID_HANDLE_VALUE || nulOut.h == INVALID_HANDLE_VALUE)
    Fail("cannot open the null device: " + ErrorText(GetLastError()));

  std::basic_string<WCHAR> line;
  AppendArgument(&line, L"mvfx");
  for (const std::string& a : args) AppendArgument(&line, reg::Widen(a));
  AppendArgument(&line, L"--report");
  AppendArgument(&line, std::to_wstring(reinterpret_cast<uintptr_t>(write.h)));

  // Exactly these handles go to the child.
  HANDLE inherited[] = {write.h, nulIn.h, nulOut.h};
  SIZE_T cbList = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &cbList);
  std::vector<BYTE> listBytes(cbList);
  auto* pList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  if (!InitializeProcThreadAttributeList(pList, 1, 0, &cbList) ||
      !UpdateProcThreadAttribute(pList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    Fail("cannot list the handles of the check's process: " + ErrorText(GetLastError()));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nulIn.h;
  si.StartupInfo.hStdOutput = nulOut.h;
  si.StartupInfo.hStdError = nulOut.h;
  si.lpAttributeList = pList;
  PROCESS_INFORMATION pi{};
  BOOL bStarted = CreateProcessW(self.data(), line.data(), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si.StartupInfo, &pi);
  DWORD dwStartError = GetLastError();
  DeleteProcThreadAttributeList(pList);
  if (!bStarted) Fail("cannot start the check of a plug-in: " + ErrorText(dwStartError));
  Handle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // The child holds the write end now; the pipe breaks when it ends.
  CloseHandle(write.h);
  write.h = nullptr;

  // The report is read while the child runs (so that a full pipe never stops
  // it), in steps of at most 20 ms: an anonymous pipe cannot be waited on.
  bool bTimedOut = false;
  ULONGLONG ullEnd = GetTickCount64() + static_cast<ULONGLONG>(dTimeout * 1000);
  bool bOpen = true;
  for (;;) {
    if (bOpen) bOpen = Drain(read.h, pText);
    ULONGLONG ullNow = GetTickCount64();
    if (ullNow >= ullEnd) {
      bTimedOut = true;
      break;
    }
    DWORD dwLeft = static_cast<DWORD>(ullEnd - ullNow);
    DWORD dwStep = bOpen && dwLeft > 20 ? 20 : dwLeft;
    if (WaitForSingleObject(process.h, dwStep) == WAIT_OBJECT_0) {
      Drain(read.h, pText);  // what it wrote before it ended
      break;
    }
  }
  ChildEnd end;
  if (bTimedOut) {
    TerminateProcess(process.h, ERROR_TIMEOUT);
    WaitForSingleObject(process.h, 30000);
    end.how = ChildEnd::How::TimedOut;
    return end;
  }
  DWORD dwStatus = 1;
  GetExitCodeProcess(process.h, &dwStatus);
  if (IsException(dwStatus)) {
    end.how = ChildEnd::How::Crashed;
    end.sCrash = ExceptionName(dwStatus);
  } else {
    end.nExit = dwStatus;
  }
  return end;
}

}  // namespace mvfx::tool::check
