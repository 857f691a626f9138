// The virtual camera's files on a POSIX system: descriptors, pread and write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

namespace mvfx::vcam {

// Implements File over a POSIX descriptor kept in handle_, with kNone (-1) for closed. OpenRead
// and Create first close whatever was open, so an object can be reused and a failed open leaves it
// closed. ReadAt passes its own offset, while Write continues from the descriptor's position, so
// bytes land in call order.
bool File::OpenRead(const std::string& utf8Name) {
  Close();
  int fd = ::open(utf8Name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool File::Create(const std::string& utf8Name) {
  Close();
  int fd = ::open(utf8Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

void File::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

int64_t File::Size() const {
  struct stat st {};
  if (handle_ == kNone || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::ReadAt(uint64_t offset, void* p, size_t cb, size_t* pcbRead) const {
  char* b = static_cast<char*>(p);
  size_t done = 0;
  while (done < cb) {
    ssize_t n =
        ::pread(static_cast<int>(handle_), b + done, cb - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Zero means the end of the file: 100 bytes asked for at offset 950 of a 1000-byte file end
    // here with done at 50, and the call still succeeds.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *pcbRead = done;
  return true;
}

bool File::Write(const void* p, size_t cb) {
  const char* b = static_cast<const char*>(p);
  while (cb) {
    ssize_t n = ::write(static_cast<int>(handle_), b, cb);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    b += n;
    cb -= static_cast<size_t>(n);
  }
  return true;
}

void File::Sync() {
  if (handle_ != kNone) ::fdatasync(static_cast<int>(handle_));
}

}  // namespace mvfx::vcam
