#!/usr/bin/env bash
# Runs every fuzz target of the linux-x86-fuzz build (libFuzzer, i386,
# AddressSanitizer + UndefinedBehaviorSanitizer) for a while each, from its
# seed corpus in tests/fuzz/corpus into a working corpus of its own.
#   scripts/fuzz.sh                 12 s per target, corpora in a temporary folder
#   MVFX_FUZZ_SECONDS=3600 MVFX_FUZZ_DIR=$HOME/mvfx-fuzz MVFX_FUZZ_JOBS=4 scripts/fuzz.sh
#                                   an hour per target, the corpora kept for the next run,
#                                   four targets at a time
# A crash leaves its input as MVFX_FUZZ_DIR/artifacts/<target>-crash-*; the
# run then fails. docs/fuzzing.md says more.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${MVFX_FUZZ_SECONDS:-12}
parallel=${MVFX_FUZZ_JOBS:-1}
dir=${MVFX_FUZZ_DIR:-$(mktemp -d)}
build=build/linux-x86-fuzz
targets=(fuzz_reg_text fuzz_vcam_params fuzz_y4m_source fuzz_driver_replies)

cmake --preset linux-x86-fuzz >/dev/null
cmake --build --preset linux-x86-fuzz -j "${MVFX_JOBS:-$(nproc)}"
mkdir -p "$dir/artifacts"
export MVFX_MODULE_PATH="$PWD/$build/modules"
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}" UBSAN_OPTIONS="print_stacktrace=1"

run_one() {
  local t=$1
  mkdir -p "$dir/$t"
  # -max_total_time bounds the run; the timeout command bounds a hung one.
  timeout $((seconds + 60)) "$build/bin/$t" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
    "$dir/$t" "tests/fuzz/corpus/$t" >"$dir/$t.log" 2>&1
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: //p' "$dir/$t.log")
  cov=$(grep -o 'cov: [0-9]*' "$dir/$t.log" | tail -1)
  echo "fuzz: $t: ${execs:-?} executions, ${cov:-cov: ?}, corpus $(ls "$dir/$t" | wc -l) inputs"
done
if [ "$status" -ne 0 ]; then
  echo "fuzz: a target failed; its log and input are in $dir" >&2
  for t in "${targets[@]}"; do grep -A20 -m1 'ERROR\|runtime error' "$dir/$t.log" >&2 || true; done
fi
exit "$status"
