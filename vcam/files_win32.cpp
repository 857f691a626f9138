// The virtual camera's files on Windows: the system's file handles, opened by
// wide name, read at offsets with an OVERLAPPED position. The system's own
// calls: this file includes <windows.h> alone, not the runtime's seam.
#include <windows.h>

#include <string>

#include "files.h"

namespace mvfx::vcam {
namespace {

// Implements File over a Win32 handle stored as an integer in handle_. OpenRead and Create both go
// through Open, which converts the name to UTF-16 in two passes: the first gives the length, the
// second fills the string. Both close the old handle beforehand, so a failed open leaves the
// object closed. ReadAt and Write split large requests, since the system calls take 32-bit counts.
HANDLE Open(const std::string& utf8Name, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition) {
  int cch = ::MultiByteToWideChar(CP_UTF8, 0, utf8Name.data(), static_cast<int>(utf8Name.size()),
                                  nullptr, 0);
  if (cch <= 0 && !utf8Name.empty()) return INVALID_HANDLE_VALUE;
  std::wstring name(static_cast<size_t>(cch), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8Name.data(), static_cast<int>(utf8Name.size()), name.data(),
                        cch);
  return ::CreateFileW(name.c_str(), dwAccess, dwShare, nullptr, dwDisposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool File::OpenRead(const std::string& utf8Name) {
  Close();
  // This sharing mode lets other programs write, rename or delete the file while it is open here.
  HANDLE h = Open(utf8Name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool File::Create(const std::string& utf8Name) {
  Close();
  HANDLE h = Open(utf8Name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void File::Close() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (handle_ == kNone || !::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return -1;
  return size.QuadPart;
}

bool File::ReadAt(uint64_t offset, void* p, size_t cb, size_t* pcbRead) const {
  char* b = static_cast<char*>(p);
  size_t done = 0;
  while (done < cb) {
    OVERLAPPED at{};
    uint64_t o = offset + done;
    // The 64-bit position goes into two 32-bit halves: 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(o);
    at.OffsetHigh = static_cast<DWORD>(o >> 32);
    // At most 1 GiB per call, so that the remaining count is never cut off in the DWORD; the loop
    // asks for the rest.
    DWORD cbAsk = cb - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cb - done);
    DWORD cbGot = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), b + done, cbAsk, &cbGot, &at)) {
      // With an OVERLAPPED position, a read that starts at the end fails with this code; it counts
      // as a short read, not as an error.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return false;
    }
    if (cbGot == 0) break;
    done += cbGot;
  }
  *pcbRead = done;
  return true;
}

bool File::Write(const void* p, size_t cb) {
  const char* b = static_cast<const char*>(p);
  while (cb) {
    DWORD cbAsk = cb > 0x40000000u ? 0x40000000u : static_cast<DWORD>(cb);
    DWORD cbPut = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), b, cbAsk, &cbPut, nullptr) || cbPut == 0)
      return false;
    b += cbPut;
    cb -= cbPut;
  }
  return true;
}

void File::Sync() {
  if (handle_ != kNone) ::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace mvfx::vcam
