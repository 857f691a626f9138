// What `mvfx console` needs of a POSIX system (console_system.h).
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "console_system.h"

extern char** environ;

namespace mvfx::tool {

void PrepareServerProcess() { std::signal(SIGPIPE, SIG_IGN); }

void OpenBrowser(const std::string& url) {
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    std::fprintf(stderr, "mvfx console: cannot start the browser (xdg-open); open %s\n",
                 url.c_str());
    return;
  }
  // xdg-open returns once the browser has the address; its end is collected
  // so that it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace mvfx::tool
