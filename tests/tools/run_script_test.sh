#!/usr/bin/env bash
# scripts/run.sh with arguments: mvfx runs in the caller's folder on mvfx's own
# registry, and standard output carries only what mvfx prints (the script's
# progress and the registry it names go to standard error).
# Usage: run_script_test.sh CHECKOUT BUILD-DIR
set -euo pipefail
checkout=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MVFX_BUILD_DIR=$2 MVFX_REGISTRY_DIR=$tmp/registry
fail() { echo "FAILED: $*"; exit 1; }
mkdir "$tmp/caller"
cd "$tmp/caller"
"$checkout/scripts/run.sh" plugins add --product Cam --id 5 --lib MvMirror.dll >"$tmp/out" 2>"$tmp/err"
grep -q "^run.sh: registry: $tmp/registry/machine.db" "$tmp/err" || fail "registry not named: $(cat "$tmp/err")"
"$checkout/scripts/run.sh" reg export 'HKLM\Software' exported.reg --utf8 >"$tmp/out" 2>"$tmp/err"
[ -s exported.reg ] || fail "the relative path is not the caller's: $(ls)"
grep -q 'Cam.PlugIns.PlugIn5\]' exported.reg || fail "not the registry that mvfx uses"
[ ! -s "$tmp/out" ] || fail "standard output holds more than mvfx prints: $(cat "$tmp/out")"
"$checkout/scripts/run.sh" reg export 'HKLM\Software' --utf8 >"$tmp/out" 2>/dev/null
head -1 "$tmp/out" | grep -q '^Windows Registry Editor Version 5.00' || fail "stdout: $(head -3 "$tmp/out")"
echo "run script test passed"
