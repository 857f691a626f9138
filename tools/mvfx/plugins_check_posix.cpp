// mvfx plugins check over POSIX processes: the child is started with
// posix_spawn and writes its report lines on descriptor 3, a pipe to the
// parent; its descriptors 0 to 2 are /dev/null. A child that outlives the
// timeout is killed (SIGKILL); one that dies of a signal is named by it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plugins_check.h"
#include "tool_common.h"

extern char** environ;

namespace mvfx::tool::check {
namespace {

// The descriptor on which the child writes its report lines.
constexpr int kReportFd = 3;

[[noreturn]] void Fail(const std::string& message) { tool::Fail("plugins check", message); }

std::string SignalName(int nSignal) {
  const char* psz = strsignal(nSignal);
  return "signal " + std::to_string(nSignal) + (psz ? std::string(" (") + psz + ")" : "");
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

// The channel is always descriptor 3; the option names nothing here.
bool OpenReport(const std::string& /*channel*/) { return fcntl(kReportFd, F_GETFD) != -1; }

void WriteReport(const std::string& line) {
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    ssize_t w = write(kReportFd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void QuietChild() {}

ChildEnd RunChild(const std::vector<std::string>& args, double dTimeout, std::string* pText) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("cannot make a pipe: " + SystemReason());
  char szSelf[4096];
  ssize_t n = readlink("/proc/self/exe", szSelf, sizeof szSelf - 1);
  if (n <= 0) Fail("cannot name this program: " + SystemReason());
  szSelf[n] = 0;
  std::vector<std::string> all = {"mvfx"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
  pid_t pid = -1;
  int nError = posix_spawn(&pid, szSelf, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (nError != 0) {
    close(fds[0]);
    Fail(std::string("cannot start the check of a plug-in: ") + std::strerror(nError));
  }

  bool bTimedOut = false;
  double dEnd = Now() + dTimeout;
  for (;;) {
    double dLeft = dEnd - Now();
    if (dLeft <= 0) {
      bTimedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(dLeft * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    char buf[4096];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the child closed its end: it ended
    pText->append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (bTimedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  if (bTimedOut) {
    end.how = ChildEnd::How::TimedOut;
  } else if (WIFSIGNALED(status)) {
    end.how = ChildEnd::How::Crashed;
    end.sCrash = SignalName(WTERMSIG(status));
  } else {
    end.nExit = WIFEXITED(status) ? static_cast<unsigned long>(WEXITSTATUS(status)) : 1;
  }
  return end;
}

}  // namespace mvfx::tool::check
