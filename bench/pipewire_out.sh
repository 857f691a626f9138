#!/bin/sh
# The processor time per frame of the PipeWire output end: `mvfx run` on a
# virtual camera (YUY2 1280x720, 30 frames per second) with the do-nothing
# plug-in, with `--output pipewire:B` and one GStreamer consumer of the node,
# against the same run without output, measured by bench_run_cpu (getrusage
# of a short and a long run; the difference per extra frame). The runs happen
# in a private PipeWire session (scripts/pipewire-session.sh). ROUNDS rounds
# interleave the runs, so that the machine's load meets each alike; a
# REFERENCE build folder adds its output run to every round (a build before
# a change, measured side by side with the one after).
#
#   bench/pipewire_out.sh BUILD_DIR [SHORT_S LONG_S REPETITIONS [ROUNDS [REFERENCE]]]
set -eu
B=$(cd "$1" && pwd)
SHORT=${2:-2} LONG=${3:-8} REPS=${4:-3} ROUNDS=${5:-1}
REF=${6:+$(cd "$6" && pwd)}
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PIPEWIRE_REMOTE:-}" ]; then
  exec "$HERE/../scripts/pipewire-session.sh" run "$0" "$@"
fi
M=$B/bin/mvfx
W=$(mktemp -d "${TMPDIR:-/tmp}/mvfx-pw-bench.XXXXXX")
consumer=
trap 'rm -rf "$W"; [ -n "$consumer" ] && wait "$consumer"' EXIT
export MVFX_REGISTRY_DIR="$W/reg" MVFX_MODULE_PATH="$B/modules"
mkdir -p "$W/reg"
"$M" plugins add --product Bench --id 1 --lib BenchNoop.dll --category 1 >/dev/null
"$M" cameras add --name "Bench" --path '\\?\bench#pw' --format YUY2 --size 1280x720 --fps 30 >/dev/null

# One consumer for each run: a pipewiresrc started before its target node
# exists, or left by a node that went, links to nothing, so the consumer is
# started when a run's node shows and ended when it goes (the node's name
# stays the same from run to run).
has_node() { pw-cli ls Node 2>/dev/null | grep -q 'node.name = "mvfx.B"'; }
(
  while [ -d "$W" ]; do
    if [ ! -e "$W/own-consumer" ] && has_node; then
      gst-launch-1.0 -q pipewiresrc target-object=mvfx.B ! \
        video/x-raw,format=YUY2,width=1280,height=720 ! fakesink >/dev/null 2>&1 &
      gst=$!
      while [ -d "$W" ] && has_node; do sleep 0.25; done
      kill "$gst" 2>/dev/null || true
      wait "$gst" 2>/dev/null || true
    else
      sleep 0.1
    fi
  done
) &
consumer=$!

# One measurement of the build in $1 (its modules), the rest of the run's options after it.
measure() {
  build=$1
  shift
  MVFX_MODULE_PATH="$build/modules" "$B/bin/bench_run_cpu" "$build/bin/mvfx" "$SHORT" "$LONG" \
    "$REPS" 30 --product Bench --camera '\\?\bench#pw' "$@"
}
round=1
while [ "$round" -le "$ROUNDS" ]; do
  echo "== round $round: virtual YUY2 1280x720, --output pipewire:B, one consumer"
  measure "$B" --output pipewire:B
  if [ -n "$REF" ]; then
    echo "== round $round: the reference $REF, --output pipewire:B, one consumer"
    measure "$REF" --output pipewire:B
  fi
  echo "== round $round: virtual YUY2 1280x720, no output"
  measure "$B"
  round=$((round + 1))
done

# Where the time goes: each thread of one run with the output, its time on a
# processor (schedstat) and its context switches, read a second before the
# run ends, also per frame of that time (30 a second). The output's threads
# are mvfx-pw-out (its loop) and mvfx-pw-data (PipeWire's data loop; a build
# that does not name it shows it as mvfx); the frame thread is the busiest.
# These runs bring their own consumer, started a second after the run: the
# figures are read from a run with a consumer surely linked.
threads() {
  build=$1
  touch "$W/own-consumer"
  MVFX_MODULE_PATH="$build/modules" "$build/bin/mvfx" run --seconds "$LONG" --product Bench \
    --camera '\\?\bench#pw' --output pipewire:B >/dev/null &
  pid=$!
  sleep 1
  timeout $((LONG - 1)) gst-launch-1.0 -q pipewiresrc target-object=mvfx.B ! \
    video/x-raw,format=YUY2,width=1280,height=720 ! fakesink >/dev/null 2>&1 &
  own=$!
  sleep $((LONG - 2))
  frames=$(((LONG - 1) * 30))
  for t in /proc/$pid/task/*; do
    ns=$(cut -d' ' -f1 "$t/schedstat")
    printf '%-16s %8d us %6.1f us/frame %6d switches\n' "$(cat "$t/comm")" $((ns / 1000)) \
      "$(awk "BEGIN { print $ns / 1000 / $frames }")" \
      $(($(sed -n 's/^voluntary_ctxt_switches:\s*//p' "$t/status") +
        $(sed -n 's/^nonvoluntary_ctxt_switches:\s*//p' "$t/status")))
  done
  wait "$pid" || true
  wait "$own" || true
}
sleep 1  # the last run's consumer ends
echo "== the threads of a $LONG s run, --output pipewire:B, one consumer"
threads "$B"
if [ -n "$REF" ]; then
  echo "== the threads of a $LONG s run of the reference"
  threads "$REF"
  echo "== the threads of a $LONG s run, --output pipewire:B, one consumer, again"
  threads "$B"
  echo "== the threads of a $LONG s run of the reference, again"
  threads "$REF"
fi
