#!/bin/sh
# The processor time per frame of the input end on a PipeWire camera: a
# GStreamer producer (videotestsrc, YUY2 1280x720 at 30 frames per second,
# into pipewiresink) in a private session, streamed by `mvfx run` with the
# do-nothing plug-in, against the same on the virtual camera of the same size
# and format, measured by bench_run_cpu (getrusage of a short and a long
# `mvfx run`). The producer's own processor time over the PipeWire runs is
# read from /proc apart and not counted in the camera's figure.
#
#
# With MODE "chain" the run also publishes its frames (`--output pipewire:B`)
# to one GStreamer consumer (pipewiresrc into fakesink), so that both PipeWire
# ends are measured together; each round, in a session of its own, measures
# the PipeWire run and then the virtual one (taking turns), and the fastest of
# each is kept. The consumer's processor time (with its loop's pw-cli polls)
# is read apart as the producer's and not counted either.
#
#   bench/pipewire_run.sh BUILD_DIR [SHORT_S LONG_S REPETITIONS [MODE]]
set -eu
B=$(cd "$1" && pwd)
SHORT=${2:-2} LONG=${3:-8} REPS=${4:-3} MODE=${5:-in}
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "$MODE" = chain ] && [ "${MVFX_PW_BENCH_ROUND:-}" != 1 ]; then
  # Each round in a session of its own: in one session a later run with the
  # output and a consumer did not stream (see docs/performance.md).
  rounds=
  for r in $(seq "$REPS"); do
    line=$(MVFX_PW_BENCH_ROUND=1 "$0" "$1" "$SHORT" "$LONG" 1 chain 2>/dev/null | grep '^round') || {
      echo "round $r failed" >&2
      exit 1
    }
    echo "round $r:${line#round 1:}"
    rounds="$rounds$line
"
  done
  printf '%s' "$rounds" | awk '{
    p = $7; v = $10
    if (NR == 1 || p < pb) pb = p
    if (NR == 1 || v < vb) vb = v }
    END { printf "fastest: PipeWire in and out %.1f us, virtual %.1f us per frame; ", pb, vb
          printf "the two PipeWire ends %.1f us, %.1f %% of the frame path\n", pb - vb, 100 * (pb - vb) / vb }'
  exit 0
fi
if [ "${MVFX_PW_BENCH_IN_SESSION:-}" != 1 ]; then
  MVFX_PW_BENCH_IN_SESSION=1 exec "$HERE/../scripts/pipewire-session.sh" run "$0" "$@"
fi
M=$B/bin/mvfx
W=$(mktemp -d /dev/shm/mvfx-pw-bench.XXXXXX)
GST= CONSUMER=
# The consumer loop's gst-launch-1.0 is ended by its process id too: killing
# the loop alone leaves it running.
stop() {
  [ -n "$GST" ] && kill "$GST" 2>/dev/null
  if [ -n "$CONSUMER" ]; then
    children=$(pgrep -P "$CONSUMER" || true)
    kill "$CONSUMER" 2>/dev/null
    [ -n "$children" ] && kill $children 2>/dev/null
  fi
  rm -rf "$W"
}
trap stop EXIT
export MVFX_REGISTRY_DIR="$W/reg" MVFX_MODULE_PATH="$B/modules"
mkdir -p "$W/reg"
"$M" plugins add --product Bench --id 1 --lib BenchNoop.dll --category 1 >/dev/null

gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte75 \
  ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 \
  ! pipewiresink "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=bench-cam,node.pause-on-idle=false" &
GST=$!
for _ in $(seq 100); do pw-cli ls Node 2>/dev/null | grep -q '"bench-cam"' && break; sleep 0.1; done

ticks() {  # PID: user + system clock ticks so far, with its ended children's
  awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"
}
tree_ticks() {  # PID: ticks of it and its ended children, and of its running children
  t=$(ticks "$1")
  for c in $(pgrep -P "$1"); do t=$((t + $(ticks "$c" 2>/dev/null || echo 0))); done
  echo "$t"
}
hz=$(getconf CLK_TCK)

if [ "$MODE" = chain ]; then
  "$M" cameras add --name "Virtual YUY2" --path '\\?\bench#yuy2' --format YUY2 --size 1280x720 \
    --fps 30 >/dev/null
  # A consumer for each run's node: started once the node is there (a
  # pipewiresrc started before its target never links to it later) and ended
  # when the node goes.
  has_node() { pw-cli ls Node 2>/dev/null | grep -q '"mvfx.B"'; }
  (
    while [ -d "$W" ]; do
      if has_node; then
        gst-launch-1.0 -q pipewiresrc target-object=mvfx.B ! \
          video/x-raw,format=YUY2,width=1280,height=720 ! fakesink >/dev/null 2>&1 &
        g=$!
        while [ -d "$W" ] && kill -0 "$g" 2>/dev/null && has_node; do sleep 0.2; done
        kill "$g" 2>/dev/null
        wait "$g" || true
      else
        sleep 0.05
      fi
    done
  ) &
  CONSUMER=$!
  per_frame() {  # bench_run_cpu's output: its microseconds per frame
    sed -n 's/^per frame \([0-9.]*\) us.*/\1/p'
  }
  g0=$(ticks "$GST") c0=$(tree_ticks "$CONSUMER") s0=$(date +%s.%N)
  p=$("$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" 1 30 --product Bench \
    --camera '\\?\pipewire#bench-cam' --output pipewire:B | per_frame)
  g1=$(ticks "$GST") c1=$(tree_ticks "$CONSUMER") s1=$(date +%s.%N)
  v=$("$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" 1 30 --product Bench \
    --camera '\\?\bench#yuy2' | per_frame)
  a=$(awk -v g="$((g1 - g0))" -v c="$((c1 - c0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" \
    'BEGIN { printf "%.0f %.0f", 1e6 * g / hz / ((s1 - s0) * 30), 1e6 * c / hz / ((s1 - s0) * 30) }')
  [ -n "$p" ] && [ -n "$v" ] || exit 1
  echo "round 1: PipeWire in and out $p us, virtual $v us; producer ${a% *} us, consumer ${a#* } us (apart)"
  exit 0
fi

echo "== PipeWire YUY2 1280x720 (the producer apart)"
t0=$(ticks "$GST")
s0=$(date +%s.%N)
"$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" "$REPS" 30 --product Bench --camera '\\?\pipewire#bench-cam'
t1=$(ticks "$GST")
s1=$(date +%s.%N)
awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" \
  'BEGIN { printf "producer (gst-launch-1.0): %.2f ms of processor time per frame at 30 fps, not counted\n", 1000 * t / hz / ((s1 - s0) * 30) }'

"$M" cameras add --name "Virtual YUY2" --path '\\?\bench#yuy2' --format YUY2 --size 1280x720 \
  --fps 30 >/dev/null
echo "== virtual YUY2 1280x720"
"$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" "$REPS" 30 --product Bench --camera '\\?\bench#yuy2'
