#!/bin/sh
# The processor time per frame of the input end on a PipeWire camera: a
# GStreamer producer (videotestsrc, YUY2 1280x720 at 30 frames per second,
# into pipewiresink) in a private session, streamed by `mvfx run` with the
# do-nothing plug-in, against the same on the virtual camera of the same size
# and format, measured by bench_run_cpu (getrusage of a short and a long
# `mvfx run`). The producer's own processor time over the PipeWire runs is
# read from /proc apart and not counted in the camera's figure.
#
#   bench/pipewire_run.sh BUILD_DIR [SHORT_S LONG_S REPETITIONS]
set -eu
B=$(cd "$1" && pwd)
SHORT=${2:-2} LONG=${3:-8} REPS=${4:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${MVFX_PW_BENCH_IN_SESSION:-}" != 1 ]; then
  MVFX_PW_BENCH_IN_SESSION=1 exec "$HERE/../scripts/pipewire-session.sh" run "$0" "$@"
fi
M=$B/bin/mvfx
W=$(mktemp -d /dev/shm/mvfx-pw-bench.XXXXXX)
GST=
trap '[ -n "$GST" ] && kill "$GST" 2>/dev/null; rm -rf "$W"' EXIT
export MVFX_REGISTRY_DIR="$W/reg" MVFX_MODULE_PATH="$B/modules"
mkdir -p "$W/reg"
"$M" plugins add --product Bench --id 1 --lib BenchNoop.dll --category 1 >/dev/null

gst-launch-1.0 -q videotestsrc is-live=true pattern=smpte75 \
  ! video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1 \
  ! pipewiresink "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=bench-cam,node.pause-on-idle=false" &
GST=$!
for _ in $(seq 100); do pw-cli ls Node 2>/dev/null | grep -q '"bench-cam"' && break; sleep 0.1; done

ticks() {  # PID: user + system clock ticks so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}
hz=$(getconf CLK_TCK)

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
