# The cases of MvV4l2Cam.dll on vivid and the loopback node, sourced by
# guest-test.sh (its helpers, its counters and its folders).

vivid_path='\\?\v4l2#platform-vivid-000#v4l2_0'

# Found with no set-up: a registry with nothing in it lists vivid by its path.
cameras_list_vivid() {
  fresh_registry
  "$mvfx" cameras list | tee "$work/list"
  grep -F "$vivid_path" "$work/list" | grep -qi v4l2
}
check "mvfx cameras list finds vivid with no set-up" cameras_list_vivid

# Runs the sample plug-ins on vivid for 100 frames, written to the loopback
# node (the record's name, then more options of mvfx run). A V4L2 client reads
# 20 frames from the node meanwhile into $work/out.raw, its format in
# $work/cap.out.
run_with_reader() {
  local rec=$1
  shift
  rm -f "$work"/*.y4m "$work/out.raw"
  timeout 300 "$mvfx" run --product Cam --camera "$vivid_path" --output "v4l2:$loop" \
    --frames 100 --record "$work/$rec" "$@" >"$work/run.log" 2>&1 &
  local runner=$!
  wait_loopback_capture && timeout 120 "$io" capture "$loop" 20 "$work/out.raw" >"$work/cap.out"
  local status=$?
  wait "$runner" || status=1
  cat "$work/run.log" "$work/cap.out"
  return $status
}

# vivid's webcam input in FORMAT at SIZE: the record has that size, and every
# frame read from the loopback node (in the camera's format as the manager
# knows it, LOOPFMT) is a frame of the record.
stream_through_loopback() {
  local fmt=$1 size=$2 loopfmt=$3
  installed_registry
  webcam_input
  "$mvfx" cameras add --driver v4l2 --device "$cam" --name vivid --size "$size" \
    --format "$fmt" >/dev/null || return 1
  run_with_reader rec.y4m || return 1
  head -n 1 "$work/rec.y4m" | grep -q "^YUV4MPEG2 W${size%x*} H${size#*x} " &&
    grep -q "^format ${size/x/ } $loopfmt " "$work/cap.out" &&
    "$io" match-y4m "$work/out.raw" "$size" "$loopfmt" "$work/rec.y4m" 20
}
check "vivid in YUYV at 640x360 through the plug-ins to the loopback node" \
  stream_through_loopback YUYV 640x360 YUYV
check "vivid in NV12 at 320x180 (made I420 by the driver) to the loopback node" \
  stream_through_loopback NV12 320x180 YU12

# A size set on vivid mid-stream (its HDMI input's timings) is followed: the
# record goes on in a second file at the new size.
size_change_followed() {
  installed_registry
  hdmi_input 0 || return 1 # 640x480p59
  rm -f "$work"/*.y4m
  timeout 300 "$mvfx" run --product Cam --camera "$vivid_path" --frames 150 \
    --record "$work/size.y4m" >"$work/run.log" 2>&1 &
  local runner=$!
  # Once the first frames are recorded, 1280x720p30.
  for _ in $(seq 1 100); do
    [ "$(stat -c %s "$work/size.y4m" 2>/dev/null || echo 0)" -gt 3000000 ] && break
    sleep 0.2
  done
  v4l2-ctl -d "$cam" -c dv_timings=7
  wait "$runner"
  local status=$?
  webcam_input
  cat "$work/run.log"
  [ $status -eq 0 ] &&
    head -n 1 "$work/size.y4m" | grep -q '^YUV4MPEG2 W640 H480 ' &&
    head -n 1 "$work/size-2.y4m" | grep -q '^YUV4MPEG2 W1280 H720 '
}
check "a size set on vivid mid-stream is followed" size_change_followed

# An output node that is not there is reported, and the capture goes on. (The
# kernel cannot take away a loopback node that a writer holds open: removing
# the module answers that it is in use.)
missing_output() {
  installed_registry
  webcam_input
  timeout 300 "$mvfx" run --product Cam --camera "$vivid_path" --output v4l2:/dev/video11 \
    --frames 50 --record "$work/noout.y4m" >"$work/run.log" 2>&1
  local status=$?
  cat "$work/run.log"
  [ $status -eq 0 ] && grep -q '/dev/video11' "$work/run.log" &&
    [ "$(grep -ac '^FRAME' "$work/noout.y4m")" -ge 50 ]
}
check "a missing output node is reported and the capture goes on" missing_output
