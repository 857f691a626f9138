// The processor time that `mvfx run` really uses per frame: runs it for a
// short and a long time (--seconds), several times each, interleaved, and
// takes the user + system time of each run from wait4 and its frames from
// its last line ("N frames, M dropped"). The difference between the fastest
// long and the fastest short run, divided by the difference of their frames,
// is the time per frame without the start and the end; times the camera's
// frame rate it is the share of a core that streaming costs.
//
//   bench_run_cpu MVFX SHORT_S LONG_S REPETITIONS FPS [mvfx run options...]
//
// The registry (MVFX_REGISTRY_DIR) and the module folders come from the
// environment, as for any `mvfx run`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Usage {
  double seconds = -1;  // user + system
  long frames = 0;
};

// One run of `mvfx run --seconds s`; seconds -1 when it failed.
Usage RunOnce(const std::vector<std::string>& base, const std::string& seconds) {
  std::vector<std::string> args = base;
  args.insert(args.begin() + 2, {"--seconds", seconds});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  Usage u;
  if (pipe(fds) != 0) return u;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return u;
  const size_t at = out.rfind(" frames, ");
  const size_t line = at == std::string::npos ? at : out.rfind('\n', at);
  if (at == std::string::npos) return u;
  u.frames = std::atol(out.c_str() + (line == std::string::npos ? 0 : line + 1));
  u.seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: bench_run_cpu MVFX SHORT LONG REPETITIONS FPS [mvfx run options...]\n");
    return 2;
  }
  const std::string shortS = argv[2], longS = argv[3];
  const int nReps = std::atoi(argv[4]);
  const double fps = std::atof(argv[5]);
  std::vector<std::string> base = {argv[1], "run"};
  for (int i = 6; i < argc; ++i) base.push_back(argv[i]);
  if (nReps < 1 || fps <= 0) return 2;
  // The fastest run of each length, by processor time per frame.
  Usage shortBest, longBest;
  auto better = [](const Usage& a, const Usage& b) {
    return b.seconds < 0 || a.seconds / a.frames < b.seconds / b.frames;
  };
  for (int r = 0; r < nReps; ++r) {
    const Usage s = RunOnce(base, shortS), l = RunOnce(base, longS);
    if (s.seconds < 0 || l.seconds < 0 || s.frames <= 0 || l.frames <= s.frames) {
      std::fprintf(stderr, "bench_run_cpu: mvfx run failed\n");
      return 1;
    }
    std::printf("run %d: %ld frames %.3f s, %ld frames %.3f s\n", r + 1, s.frames, s.seconds,
                l.frames, l.seconds);
    if (better(s, shortBest)) shortBest = s;
    if (better(l, longBest)) longBest = l;
  }
  const double perFrame = (longBest.seconds - shortBest.seconds) /
                          static_cast<double>(longBest.frames - shortBest.frames);
  std::printf("per frame %.1f us, at %.0f frames/s %.2f %% of a core\n", perFrame * 1e6, fps,
              perFrame * fps * 100.0);
  return 0;
}
