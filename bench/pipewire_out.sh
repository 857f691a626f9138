#!/bin/sh
# The processor time per frame of the PipeWire output end: `mvfx run` on a
# virtual camera (YUY2 1280x720, 30 frames per second) with the do-nothing
# plug-in, with `--output pipewire:B` and one GStreamer consumer of the node,
# against the same run without output, measured by bench_run_cpu (getrusage
# of a short and a long run; the difference per extra frame). The runs happen
# in a private PipeWire session (scripts/pipewire-session.sh).
#
#   bench/pipewire_out.sh BUILD_DIR [SHORT_S LONG_S REPETITIONS]
set -eu
B=$(cd "$1" && pwd)
SHORT=${2:-2} LONG=${3:-8} REPS=${4:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PIPEWIRE_REMOTE:-}" ]; then
  exec "$HERE/../scripts/pipewire-session.sh" run "$0" "$@"
fi
M=$B/bin/mvfx
W=$(mktemp -d "${TMPDIR:-/tmp}/mvfx-pw-bench.XXXXXX")
consumer=
trap '[ -n "$consumer" ] && kill "$consumer" 2>/dev/null; rm -rf "$W"' EXIT
export MVFX_REGISTRY_DIR="$W/reg" MVFX_MODULE_PATH="$B/modules"
mkdir -p "$W/reg"
"$M" plugins add --product Bench --id 1 --lib BenchNoop.dll --category 1 >/dev/null
"$M" cameras add --name "Bench" --path '\\?\bench#pw' --format YUY2 --size 1280x720 --fps 30 >/dev/null

# One consumer for the whole measurement: it links to every run's node again
# as the node comes (the node's name stays the same).
(
  while [ -d "$W" ]; do
    gst-launch-1.0 -q pipewiresrc target-object=mvfx.B ! \
      video/x-raw,format=YUY2,width=1280,height=720 ! fakesink >/dev/null 2>&1 || sleep 0.1
  done
) &
consumer=$!

echo "== virtual YUY2 1280x720, --output pipewire:B, one consumer"
"$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" "$REPS" 30 --product Bench --camera '\\?\bench#pw' \
  --output pipewire:B
echo "== virtual YUY2 1280x720, no output"
"$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" "$REPS" 30 --product Bench --camera '\\?\bench#pw'
