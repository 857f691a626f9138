#!/usr/bin/env bash
# Installs what is missing, builds every test configuration and runs the
# whole test suite:
#   linux-x86        i386, gcc: every test, the image kernels under valgrind and
#                    the pipeline's stress cycles under helgrind
#   linux-x86-asan   i386, AddressSanitizer + UndefinedBehaviorSanitizer: every test
#   linux-x86-clang  i386, clang without frame pointers: every test
#   linux-x64-tsan   x86_64, ThreadSanitizer: the runtime core's conformance and stress tests
#   linux-x64-bench  x86_64: the image kernels' tests, and the benchmarks built (not run)
#   linux-x86-vm     the V4L2 tests in a QEMU guest on the kernel's own drivers
#                    (vivid, v4l2loopback), running linux-x86's binaries
#                    (scripts/vm-test.sh; built first when missing)
#   windows-x86      32-bit Windows DLLs (mingw-w64); their tests under Wine
#                    (after linux-x86, whose mvfx run the frame-path test
#                    compares with)
#   linux-x86-fuzz   i386, clang, libFuzzer: every fuzz target for 12 s
#                    (scripts/fuzz.sh)
# and checks the formatting of the sources. Exits non-zero on the first failure.
#
# MVFX_PRESETS="linux-x86 linux-x86-asan" limits the configurations;
# MVFX_JOBS sets the parallelism (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${MVFX_JOBS:-$(nproc)}
presets=${MVFX_PRESETS:-"linux-x86 linux-x86-vm linux-x86-asan linux-x86-clang linux-x64-tsan linux-x64-bench windows-x86 linux-x86-fuzz"}

MVFX_PRESETS="$presets" ./scripts/install-deps.sh

echo "== formatting"
./scripts/check-format.sh

for preset in $presets; do
  if [ "$preset" = linux-x86-fuzz ]; then
    echo "== $preset: a short run of every fuzz target"
    MVFX_JOBS="$jobs" MVFX_FUZZ_JOBS=2 ./scripts/fuzz.sh
    continue
  fi
  if [ "$preset" = linux-x86-vm ]; then
    # No build of its own: the guest runs linux-x86's binaries.
    echo "== $preset: build linux-x86"
    cmake --preset linux-x86 >/dev/null
    cmake --build --preset linux-x86 -j "$jobs"
    echo "== $preset: test"
    ./scripts/vm-test.sh
    continue
  fi
  echo "== $preset: configure"
  cmake --preset "$preset" >/dev/null
  echo "== $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  if [ "$preset" = windows-x86 ]; then
    # One Wine prefix of the run's own under the build folder, made afresh
    # (no registry left from an earlier run), and one server for every test.
    # No debugger on a crash (a crashed test then fails with its code), and no
    # .NET or Gecko installers at the prefix's creation.
    export WINEPREFIX="$PWD/build/$preset/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server stays for the whole run, and so do the prefix's services that
    # wineboot starts: a service started by the first test would hold that
    # test's output open and keep CTest waiting.
    wineserver -p
    wineboot -i >/dev/null 2>&1 </dev/null
    status=0
    ctest --preset "$preset" -j "$jobs" --no-tests=error || status=$?
    wineserver -k || true
    unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    [ "$status" -eq 0 ] || exit "$status"
    continue
  fi
  # ThreadSanitizer: halt on the first report so a race fails its test.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
  UBSAN_OPTIONS="print_stacktrace=1" \
    ctest --preset "$preset" -j "$jobs" --no-tests=error
  if [ "$preset" = linux-x86 ]; then
    # valgrind's 32-bit guest has no AVX: the kernels run capped at SSSE3,
    # then at the plain level, and must leave no memory error behind.
    for level in 1 0; do
      for prog in convert_test geometry_test; do
        echo "== valgrind: $prog at level $level"
        EIX_MAX_LEVEL=$level valgrind -q --error-exitcode=9 "build/$preset/bin/$prog" \
          --gtest_brief=1
      done
    done
    # The registry service's key list under eight threads: no race report.
    echo "== helgrind: settings_stress_tests"
    MVFX_STRESS_ROUNDS=8 valgrind --tool=helgrind -q --error-exitcode=9 \
      --suppressions=tests/helgrind-glibc.supp \
      "build/$preset/bin/settings_stress_tests" --gtest_brief=1
    # The virtual camera's clock thread racing registrations, frames and
    # state changes, under helgrind.
    echo "== helgrind: vcam_race_test"
    MVFX_MODULE_PATH="$PWD/build/$preset/modules" valgrind --tool=helgrind -q --error-exitcode=9 \
      --suppressions=tests/helgrind-glibc.supp \
      "build/$preset/bin/vcam_race_test" --gtest_brief=1
    # The V4L2 camera driver's stream and unplug tests on the fake device
    # under helgrind: its poll thread against the requests, the unplug and
    # the resumption. (The asan preset runs them with every other test.)
    echo "== helgrind: v4l2_stream_test"
    MVFX_FAKE_V4L2=1 LD_PRELOAD="$PWD/build/$preset/lib/libfakev4l2.so" \
      MVFX_MODULE_PATH="$PWD/build/$preset/modules" \
      valgrind --tool=helgrind -q --error-exitcode=9 \
      --suppressions=tests/helgrind-glibc.supp \
      "build/$preset/bin/v4l2_stream_test" --gtest_filter='V4l2Stream.*' --gtest_brief=1
    # The PipeWire camera driver's stream, removal and daemon tests in a
    # private session under helgrind: its loop thread against the requests,
    # the node going and coming back, the daemon killed. The PipeWire
    # libraries' own accesses are suppressed (tests/helgrind-pipewire.supp);
    # the test's forked producers are not followed.
    if [ -x "build/$preset/bin/pw_stream_test" ]; then
      echo "== helgrind: pw_stream_test"
      MVFX_MODULE_PATH="$PWD/build/$preset/modules" \
        timeout 600 valgrind --tool=helgrind -q --error-exitcode=9 --child-silent-after-fork=yes \
        --suppressions=tests/helgrind-glibc.supp --suppressions=tests/helgrind-pipewire.supp \
        "build/$preset/bin/pw_stream_test" \
        --gtest_filter='PwStream.Frames*:PwStream.ARemoved*:PwStream.AKilled*' --gtest_brief=1
    fi
    # The pipeline's stress cycles under helgrind: 50 of them, on cameras
    # at 30 frames/s (helgrind runs one thread at a time). The manager has no
    # suppressions of its own: the words that threads share without a lock
    # tell helgrind of their ordering (src/support/shared_word.h). A camera
    # lookup asks the PipeWire driver too, whose libraries' own accesses are
    # suppressed as above.
    echo "== helgrind: pipeline stress"
    MVFX_STRESS_CYCLES=50 MVFX_STRESS_FPS=30 EIX_MAX_LEVEL=1 \
      MVFX_MODULE_PATH="$PWD/build/$preset/modules" \
      valgrind --tool=helgrind -q --error-exitcode=9 \
      --suppressions=tests/helgrind-glibc.supp --suppressions=tests/helgrind-pipewire.supp \
      "build/$preset/bin/pipeline_stress_test" --gtest_brief=1
  fi
done
echo "== all configurations passed"
