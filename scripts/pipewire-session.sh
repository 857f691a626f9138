#!/usr/bin/env bash
# A private PipeWire session for tests: a session D-Bus, pipewire and
# wireplumber, all in a temporary XDG_RUNTIME_DIR of their own, so that tests
# never meet the user's session and any number of them run side by side.
#
#   pipewire-session.sh start DIR   starts a session in DIR (made if missing,
#                                   mode 700) and prints its environment as
#                                   KEY=VALUE lines (also kept in DIR/env);
#                                   waits at most 10 s for the daemon
#   pipewire-session.sh stop DIR    ends the session's processes by their
#                                   process ids (kept in DIR/pids), waits at
#                                   most 5 s, then kills what is left
#   pipewire-session.sh run CMD...  starts a session in a new temporary
#                                   folder, runs CMD with its environment,
#                                   stops the session and removes the folder;
#                                   exits with CMD's status
#
# The environment printed: XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR,
# PIPEWIRE_REMOTE (the daemon's socket, by full path), DBUS_SESSION_BUS_ADDRESS.
# Logs: DIR/pipewire.log, DIR/wireplumber.log, DIR/dbus.log.
set -euo pipefail

usage() {
  echo "usage: pipewire-session.sh start DIR | stop DIR | run CMD..." >&2
  exit 2
}

start() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  dir=$(cd "$dir" && pwd)
  : >"$dir/pids"
  for tool in dbus-daemon pipewire wireplumber; do
    command -v "$tool" >/dev/null || { echo "pipewire-session: $tool is not installed" >&2; exit 1; }
  done
  export XDG_RUNTIME_DIR=$dir PIPEWIRE_RUNTIME_DIR=$dir
  # A config home of its own: the user's PipeWire and WirePlumber settings
  # stay out of the tests.
  export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
  unset PIPEWIRE_REMOTE
  local bus
  bus=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 \
    --address="unix:path=$dir/bus" 3>"$dir/dbus.pid" 2>"$dir/dbus.log") || {
    echo "pipewire-session: the session bus did not start" >&2; cat "$dir/dbus.log" >&2; exit 1
  }
  cat "$dir/dbus.pid" >>"$dir/pids"
  export DBUS_SESSION_BUS_ADDRESS=$bus
  setsid pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
  echo $! >>"$dir/pids"
  local i
  for ((i = 0; i < 200; i++)); do
    [ -S "$dir/pipewire-0" ] && break
    sleep 0.05
  done
  [ -S "$dir/pipewire-0" ] || {
    echo "pipewire-session: pipewire did not start in 10 s" >&2; cat "$dir/pipewire.log" >&2
    stop "$dir"; exit 1
  }
  setsid wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
  echo $! >>"$dir/pids"
  {
    echo "XDG_RUNTIME_DIR=$dir"
    echo "PIPEWIRE_RUNTIME_DIR=$dir"
    echo "PIPEWIRE_REMOTE=$dir/pipewire-0"
    echo "DBUS_SESSION_BUS_ADDRESS=$bus"
  } >"$dir/env"
  cat "$dir/env"
}

stop() {
  local dir=$1 pid i alive
  [ -f "$dir/pids" ] || return 0
  # Newest first: the session manager, then the daemon, then the bus.
  local pids
  pids=$(tac "$dir/pids")
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for ((i = 0; i < 100; i++)); do
    alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.05
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
  : >"$dir/pids"
}

[ $# -ge 1 ] || usage
case $1 in
  start) [ $# = 2 ] || usage; start "$2" >/dev/null; cat "$2/env" ;;
  stop) [ $# = 2 ] || usage; stop "$2" ;;
  run)
    shift
    [ $# -ge 1 ] || usage
    dir=$(mktemp -d "${TMPDIR:-/tmp}/mvfx-pw.XXXXXX")
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    start "$dir" >/dev/null
    set -a
    # shellcheck disable=SC1091 # written just above
    . "$dir/env"
    set +a
    status=0
    "$@" || status=$?
    exit $status
    ;;
  *) usage ;;
esac
