#!/usr/bin/env bash
# The machine hive that a user's commands use when MVFX_REGISTRY_DIR is not
# set, seen by an unprivileged user: in a private mount namespace with an
# empty /var/lib (so no real hive is touched), first without a system hive
# (a per-user one, said at its first write and in 'reg where'), then with a
# system hive that root made (read, not written, with the advice).
# Needs root (mount namespace, a second user); skipped otherwise.
# Usage: hive_choice_test.sh MVFX
set -euo pipefail
mvfx=$1
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root, unshare and setpriv"
  exit 77
fi
if [ "${1:-}" != --inside ]; then
  # The second user must be able to run this build (a checkout in a private
  # home folder is out of its reach).
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups "$mvfx" --version >/dev/null 2>&1; then
    echo "skipped: user 65534 cannot run $mvfx"
    exit 77
  fi
  exec unshare -m bash "$0" --inside "$mvfx"
fi
mvfx=$2
mount -t tmpfs -o mode=755 none /var/lib
home=$(mktemp -d)
chmod 755 "$home"
chown 65534:65534 "$home"
trap 'rm -rf "$home"' EXIT
unset MVFX_REGISTRY_DIR XDG_DATA_HOME
as_user() { HOME=$home setpriv --reuid=65534 --regid=65534 --clear-groups "$mvfx" "$@"; }
fail() { echo "FAILED: $*"; exit 1; }
user_hive=$home/.local/share/mvfx/registry/machine.db

# No system hive, and this user cannot create one: a per-user machine hive.
out=$(as_user reg where)
grep -q "^HKEY_LOCAL_MACHINE   $user_hive (not created yet) (per-user: this user cannot create the system's in /var/lib/mvfx/registry)" <<<"$out" ||
  fail "reg where: $out"
as_user plugins add --product Cam --id 7 --lib MvMirror.dll >/dev/null 2>"$home/err" || fail "first write"
grep -q "mvfx: note: .* the machine hive is per-user: $user_hive" "$home/err" || fail "no note: $(cat "$home/err")"
[ -f "$user_hive" ] || fail "no per-user hive"
as_user plugins add --product Cam --id 8 --lib MvMirror.dll >/dev/null 2>"$home/err"
! grep -q "note:" "$home/err" || fail "the note again on a later write"
as_user plugins list --product Cam | grep -q "PlugIn8" || fail "the per-user hive is not read"

# A system hive made by root: the user reads it, and a write is refused with
# how to choose a registry, and writes nothing.
"$mvfx" plugins add --product Sys --id 1 --lib MvTint.dll >/dev/null 2>&1
out=$(as_user reg where)
grep -q "^HKEY_LOCAL_MACHINE   /var/lib/mvfx/registry/machine.db (the system's, read-only for this user" <<<"$out" ||
  fail "reg where: $out"
as_user plugins list --product Sys | grep -q "MvTint.dll" || fail "the system hive is not read"
set +e
as_user plugins add --product Sys --id 2 --lib MvMirror.dll >/dev/null 2>"$home/err"
rc=$?
set -e
[ $rc = 1 ] || fail "a refused write exits $rc"
grep -q "read-only for this user: run the command as its owner, or set MVFX_REGISTRY_DIR" "$home/err" ||
  fail "no advice: $(cat "$home/err")"
"$mvfx" plugins list --product Sys | grep -q "PlugIn2" && fail "the refused write was written"
echo "hive choice test passed"
