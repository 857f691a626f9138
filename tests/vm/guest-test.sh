#!/bin/bash
# The V4L2 tests in the guest, against the kernel's own drivers: vivid (a
# capture device with many formats and sizes) at /dev/video0 and a
# v4l2loopback node (exclusive_caps=1, as browsers need it) at /dev/video10.
# Runs on the build machine's file system (the current folder is the
# repository), so the tools and the product are the linux-x86 build's own.
# Its first argument is the run folder: the client tool is there, and the
# script leaves its status there. Every wait is bounded.
set -uo pipefail
run=$1
io="$run/v4l2_io"
cam=/dev/video0
loop=/dev/video10
work=/tmp/vm-test
mkdir -p "$work"
passed=0
failed=0
skipped=0
# A script that ends early (an unset variable, a signal) fails the run.
trap '[ -s "$run/status" ] || echo 1 >"$run/status"' EXIT

# One case: its name, then the command; its output goes to the log.
check() {
  local name=$1
  shift
  echo "-- $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

# Waits (at most 20 s) until the loopback node offers capture: with
# exclusive_caps it does once a writer has given it a format and a frame.
wait_loopback_capture() {
  for _ in $(seq 1 100); do
    "$io" info "$loop" 2>/dev/null | grep -qx 'capture 1' && return 0
    sleep 0.2
  done
  echo "the loopback node never offered capture"
  return 1
}

# --- the drivers themselves ---------------------------------------------------

drivers_present() {
  v4l2-ctl --list-devices >"$work/devices" 2>&1
  cat "$work/devices"
  grep -q '^vivid' "$work/devices" && grep -q '^mvfx-loopback' "$work/devices" &&
    "$io" info "$cam" | grep -qx 'capture 1' &&
    "$io" info "$loop" | grep -qx 'output 1'
}
check "vivid and the loopback node are there" drivers_present

# vivid streams every size and format asked of it, unpadded.
vivid_capture() {
  local size=$1 fmt=$2 bytes=$3
  "$io" capture "$cam" 10 "$work/vivid.raw" "$size" "$fmt" | tee "$work/vivid.out" &&
    grep -q "^format ${size/x/ } $fmt " "$work/vivid.out" &&
    [ "$(stat -c %s "$work/vivid.raw")" -eq $((10 * bytes)) ]
}
check "vivid streams YUYV 640x360" vivid_capture 640x360 YUYV $((640 * 360 * 2))
check "vivid streams NV12 1280x720" vivid_capture 1280x720 NV12 $((1280 * 720 * 3 / 2))

# A writer's frames come out of the loopback node to a reader, unchanged and
# in order (the reader starts late, so it may miss the first ones).
loopback_roundtrip() {
  timeout 60 "$io" write "$loop" 320x240 YUYV 150 30 &
  local writer=$!
  wait_loopback_capture &&
    timeout 60 "$io" capture "$loop" 20 "$work/loop.raw" &&
    "$io" check-numbered "$work/loop.raw" $((320 * 240 * 2)) 20
  local status=$?
  wait "$writer" || status=1
  # Once its writer has gone, the node takes the next one.
  "$io" info "$loop" | grep -qx 'output 1' || { echo "the loopback node takes no writer"; status=1; }
  return $status
}
check "a loopback writer's frames reach its reader" loopback_roundtrip

# vivid's HDMI input takes its size from the DV timings set on it; a timing
# chosen with its controls mid-stream raises a source change on that input
# (the event a camera driver follows).
hdmi_input() {
  v4l2-ctl -d "$cam" -i 3 >/dev/null &&
    v4l2-ctl -d "$cam" -c dv_timings_signal_mode=4 -c "dv_timings=$1" &&
    v4l2-ctl -d "$cam" --set-dv-bt-timings query >/dev/null
}
webcam_input() {
  v4l2-ctl -d "$cam" -c dv_timings_signal_mode=0 >/dev/null
  v4l2-ctl -d "$cam" -i 0 >/dev/null
}
vivid_source_change() {
  hdmi_input 0 || return 1 # 640x480p59
  timeout 60 "$io" capture "$cam" 300 "$work/hdmi.raw" 640x480 YUYV >"$work/hdmi.out" &
  local reader=$!
  sleep 1
  v4l2-ctl -d "$cam" -c dv_timings=7 # 1280x720p30
  wait "$reader"
  local status=$?
  cat "$work/hdmi.out"
  webcam_input
  [ $status -eq 0 ] && grep -q '^format 640 480 YUYV' "$work/hdmi.out" &&
    grep -q '^source change' "$work/hdmi.out"
}
check "vivid raises a source change for a timing set mid-stream" vivid_source_change

# --- the product on the guest's drivers ---------------------------------------

build=$(cat "$run/build")
mvfx=$build/bin/mvfx
export MVFX_MODULE_PATH=$build/modules
# A registry of its own for each case, on the guest's memory file system.
fresh_registry() {
  MVFX_REGISTRY_DIR=$(mktemp -d /run/registry.XXXXXX)
  export MVFX_REGISTRY_DIR
}
installed_registry() {
  fresh_registry
  "$mvfx" reg import install/plugins.reg >/dev/null
}

# The linux-x86 binaries run here unchanged (32-bit, over 9p): the sample
# plug-ins on a virtual camera with the test pattern, named (with no camera
# named, mvfx run takes vivid once it finds real cameras).
product_runs() {
  installed_registry
  local camera='\\?\mvfx#vm#vcam#0'
  "$mvfx" cameras add --name "test pattern" --path "$camera" --source pattern \
    --format YUY2 --size 640x480 --fps 30 >/dev/null &&
    timeout 120 "$mvfx" run --product Cam --camera "$camera" --frames 30 \
      --record "$work/vcam.y4m" &&
    head -c 9 "$work/vcam.y4m" | grep -q YUV4MPEG2
}
check "mvfx runs in the guest" product_runs

if [ -f "$build/modules/MvV4l2Cam.dll" ]; then
  source "$(dirname "$0")/guest-v4l2.sh"
else
  echo "-- skipped: the cases of MvV4l2Cam.dll ($build has no such module)"
  skipped=$((skipped + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
echo $? >"$run/status"
