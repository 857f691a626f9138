#!/bin/sh
# The processor time per frame of the whole frame path (capture -> manager
# with the do-nothing plug-in -> output) on the fake V4L2 device, against
# the same path on the virtual camera of the same size and format: each
# camera with and without the fake output node, measured by bench_run_cpu
# (getrusage of a short and a long `mvfx run`). The process runs with the
# fake device preloaded, also for the virtual camera, so that both write to
# the same kind of output node.
#
#   bench/v4l2_run.sh BUILD_DIR [SHORT_S LONG_S REPETITIONS]
set -eu
B=$(cd "$1" && pwd)
SHORT=${2:-2} LONG=${3:-8} REPS=${4:-3}
M=$B/bin/mvfx
W=$(mktemp -d /dev/shm/mvfx-v4l2-bench.XXXXXX)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/dev" "$W/sys/class/video4linux" "$W/reg"
export MVFX_REGISTRY_DIR="$W/reg" MVFX_MODULE_PATH="$B/modules"
export MVFX_V4L2_DEV_DIR="$W/dev" MVFX_SYSFS_DIR="$W/sys"
PRELOAD="$B/lib/libfakev4l2.so"

node() {  # NAME CONFIG: a device node of the fake, not on USB
  printf '%b' "$2" >"$W/dev/$1"
  c=$W/sys/class/video4linux/$1
  mkdir -p "$c" "$W/sys/devices/platform/$1"
  echo "fake $1" >"$c/name"
  echo 0 >"$c/index"
  ln -s "../../devices/platform/$1" "$c/device"
}

LD_PRELOAD=$PRELOAD "$M" plugins add --product Bench --id 1 --lib BenchNoop.dll --category 1 >/dev/null
node video9 'caps=output\n'

run() {  # LABEL FORMAT WxH CAMERA [OUTPUT]
  label=$1 cam=$4
  shift 4
  echo "== $label"
  LD_PRELOAD=$PRELOAD "$B/bin/bench_run_cpu" "$M" "$SHORT" "$LONG" "$REPS" 30 --product Bench --camera "$cam" "$@"
  rm -f "$W/dev/video9.out"
}

for case in "YUYV YUY2 1280x720" "MJPG MJPG 1920x1080"; do
  # shellcheck disable=SC2086 # the case splits into its three words
  set -- $case
  v4l2=$1 vfmt=$2 size=$3
  rm -f "$W/dev/video0"
  rm -rf "$W/sys/class/video4linux/video0" "$W/sys/devices/platform/video0"
  node video0 "card=Bench Cam\nformats=$v4l2 $size 30\n"
  path=$(LD_PRELOAD=$PRELOAD "$M" cameras list | sed -n 's/^  path: \(.*v4l2.*\)$/\1/p;s/^  path: \(.*video0.*\)$/\1/p' | head -n 1)
  vpath="\\\\?\\bench#$(echo "$vfmt" | tr "[:upper:]" "[:lower:]")"
  LD_PRELOAD=$PRELOAD "$M" cameras add --name "Virtual $vfmt" --path "$vpath" --format "$vfmt" --size "$size" \
    --fps 30 >/dev/null
  run "V4L2 $v4l2 $size, output" "$v4l2" "$size" "$path" --output "v4l2:$W/dev/video9"
  run "V4L2 $v4l2 $size, no output" "$v4l2" "$size" "$path"
  run "virtual $vfmt $size, output" "$vfmt" "$size" "$vpath" --output "v4l2:$W/dev/video9"
  run "virtual $vfmt $size, no output" "$vfmt" "$size" "$vpath"
done
