// Linux: the folder's watch is an inotify watch descriptor on one inotify
// instance kept for the process, so a new folder replaces the old watch
// without a new descriptor.
#include "posix/file_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace mvfxrt {

namespace {

constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool EndsWith(const char* psz, const char* pszEnd) {
  size_t n = std::strlen(psz), m = std::strlen(pszEnd);
  return n >= m && std::strcmp(psz + n - m, pszEnd) == 0;
}

}  // namespace

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::Watch(const std::string& folder, const std::string& prefix) {
  if (fd_ < 0) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
  prefix_ = prefix;
  wd_ =
      inotify_add_watch(fd_, folder.c_str(),
                        kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK);
  // Reports of the old folder still queued count as changes once; harmless.
  return wd_ >= 0;
}

bool FileWatch::Collect() {
  if (fd_ < 0) return false;
  bool bChanged = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;  // EAGAIN: nothing more has arrived
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        bChanged = true;
        continue;
      }
      if (e->wd != wd_) continue;  // a folder watched before
      if (e->mask & kSelfEvents) {
        bChanged = true;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) wd_ = -1;
        continue;
      }
      if (e->len == 0) continue;
      if (std::strncmp(e->name, prefix_.c_str(), prefix_.size()) != 0) continue;
      if (EndsWith(e->name, "-shm")) continue;
      bChanged = true;
    }
  }
  return bChanged;
}

void FileWatch::Wait(int timeoutMs) const {
  // Without a descriptor there is nothing to report: the wait runs out.
  pollfd pfd{fd_, POLLIN, 0};
  poll(&pfd, fd_ >= 0 ? 1 : 0, timeoutMs);
}

void FileWatch::Forget() {
  // Closing the child's copy leaves the parent's queue as it is.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  wd_ = -1;
}

}  // namespace mvfxrt
