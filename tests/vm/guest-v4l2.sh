# The cases of MvV4l2Cam.dll on vivid and the loopback node, sourced by
# guest-test.sh (its helpers, its counters and its folders).

vivid_path='\\?\v4l2#platform-vivid-000#v4l2_0'

# Each case runs once this build's mvfx has the options it uses; until then it
# is counted as skipped.
has_driver_option() { "$mvfx" cameras add --help 2>&1 | grep -q -- '--driver'; }
has_output_option() { "$mvfx" run --help 2>&1 | grep -q -- '--output'; }
check_if() {
  local have=$1
  shift
  if $have; then
    check "$@"
  else
    echo "-- skipped: $1 (this build's mvfx has no such option yet)"
    skipped=$((skipped + 1))
  fi
}

# Found with no set-up: a registry with nothing in it lists vivid by its path.
cameras_list_vivid() {
  fresh_registry
  "$mvfx" cameras list | tee "$work/list"
  grep -F "$vivid_path" "$work/list" | grep -qi v4l2
}
check_if has_driver_option "mvfx cameras list finds vivid with no set-up" cameras_list_vivid

# Runs the sample plug-ins on vivid for 100 frames, written to the loopback
# node (the record's name, then more options of mvfx run). A V4L2 client reads
# 20 frames from the node meanwhile into $work/out.raw, its format in
# $work/cap.out.
run_with_reader() {
  local rec=$1
  shift
  rm -f "$work"/rec* "$work/out.raw"
  timeout 300 "$mvfx" run --product Cam --camera "$vivid_path" --output "v4l2:$loop" \
    --frames 100 --record "$work/$rec" "$@" >"$work/run.log" 2>&1 &
  local runner=$!
  wait_loopback_capture && timeout 120 "$io" capture "$loop" 20 "$work/out.raw" >"$work/cap.out"
  local status=$?
  wait "$runner" || status=1
  cat "$work/run.log" "$work/cap.out"
  return $status
}

# vivid's webcam input asked for FORMAT (the manager's name) at SIZE: the
# record (RECORD: rec.y4m, or rec.rgb24 for RGB24) has that size, and every
# frame read from the loopback node, in the format the output gave it, is a
# frame of the record.
stream_through_loopback() {
  local fmt=$1 size=$2 record=$3
  installed_registry
  webcam_input
  "$mvfx" cameras add --driver v4l2 --device "$cam" --name vivid --size "$size" \
    --format "$fmt" >/dev/null || return 1
  run_with_reader rec.y4m || return 1
  [ -f "$work/$record" ] || { echo "no record $record"; return 1; }
  if [ "$record" = rec.y4m ]; then
    head -n 1 "$work/rec.y4m" | grep -q "^YUV4MPEG2 W${size%x*} H${size#*x} " || return 1
  fi
  local w= h= fourcc=
  read -r _ w h fourcc _ < <(grep '^format ' "$work/cap.out")
  [ "${w}x$h" = "$size" ] &&
    "$io" match-record "$work/out.raw" "$size" "$fourcc" "$work/$record" 20
}
# YUYV as the device gives it; RGB24 from vivid's BGR3, which the driver
# turns bottom-up as Windows serves RGB24.
check_if has_output_option "vivid in YUYV at 640x360 through the plug-ins to the loopback node" \
  stream_through_loopback YUY2 640x360 rec.y4m
check_if has_output_option "vivid in RGB24 at 320x180 (converted by the driver) to the loopback node" \
  stream_through_loopback RGB24 320x180 rec.rgb24

# A size set on vivid mid-stream (its HDMI input's timings) is followed: the
# record goes on in a second file at the new size.
size_change_followed() {
  installed_registry
  hdmi_input 0 || return 1 # 640x480p59
  # YUYV at the source's first size (the HDMI input would scale to others).
  "$mvfx" cameras add --driver v4l2 --device "$cam" --name vivid --format YUY2 \
    --size 640x480 >/dev/null || return 1
  rm -f "$work"/size*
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
  ls -l "$work"/size*
  [ $status -eq 0 ] &&
    head -n 1 "$work/size.y4m" | grep -q '^YUV4MPEG2 W640 H480 ' &&
    head -n 1 "$work/size-2.y4m" | grep -q '^YUV4MPEG2 W1280 H720 '
}
check_if has_driver_option "a size set on vivid mid-stream is followed" size_change_followed

# An output node that is not there is reported on standard error with its
# reason, and the capture goes on. (The kernel cannot take away a loopback
# node that a writer holds open: removing the module answers that it is in
# use.)
missing_output() {
  installed_registry
  webcam_input
  timeout 300 "$mvfx" run --product Cam --camera "$vivid_path" --output v4l2:/dev/video11 \
    --frames 50 --record "$work/noout.y4m" >"$work/run.log" 2>"$work/run.err"
  local status=$?
  cat "$work/run.err" "$work/run.log"
  # Frame headers follow binary data: counted as strings, not as lines.
  [ $status -eq 0 ] && grep -q '/dev/video11: cannot open it: No such file' "$work/run.err" &&
    [ "$(grep -ao 'FRAME' "$work/noout.y4m" | wc -l)" -ge 50 ]
}
check_if has_output_option "a missing output node is reported and the capture goes on" missing_output
