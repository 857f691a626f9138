#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# mvfx console host.
#
# With arguments, they are passed to mvfx, run in the caller's folder (so a
# relative path means what it means to the caller): "./scripts/run.sh
# plugins list --product Cam", "./scripts/run.sh reg export HKLM\\Software
# out.reg". Without, the demo runs: the sample plug-ins of the product "Cam"
# on a virtual camera with the test pattern, for a few seconds, leaving a PNG
# snapshot and a Y4M record of the processed frames in <checkout>/.mvfx/run.
#
# The registry is the one mvfx itself uses: MVFX_REGISTRY_DIR when set, else
# mvfx's default (docs/registry.md), so that the same command does the same
# whether it is typed as mvfx or through this script. This script's own
# progress (dependency check, build, the registry in use) goes to standard
# error; standard output carries only what mvfx prints.
# MVFX_BUILD_DIR names a build to use as it is (nothing installed or built).
# "./scripts/run.sh console [--open ...]" serves the camera console on the
# demo's set-up: open the address it prints in a browser; Ctrl-C ends it.
set -euo pipefail
caller=$PWD
checkout=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${MVFX_BUILD_DIR:-}" ]; then
  build=$(cd "$MVFX_BUILD_DIR" && pwd)
else
  build=$checkout/build/linux-x86
  (
    cd "$checkout"
    ./scripts/install-deps.sh
    cmake --preset linux-x86 >/dev/null
    cmake --build --preset linux-x86 -j "${MVFX_JOBS:-$(nproc)}"
  ) >&2
fi
bin=$build/bin/mvfx
# The build tree's modules are where the runtime looks for its own
# (<build>/lib/mvfx/modules): no MVFX_MODULE_PATH is needed.
echo "run.sh: registry: $("$bin" reg where | awk '/^HKEY_LOCAL_MACHINE/ { $1 = ""; sub(/^ +/, ""); print }')" \
  "(MVFX_REGISTRY_DIR ${MVFX_REGISTRY_DIR:-not set}; 'mvfx reg where' shows both hives)" >&2
if [ $# -gt 0 ] && [ "$1" != console ]; then
  cd "$caller"
  exec "$bin" "$@"
fi

# The demo's set-up. The catalogue of "Cam": the sample plug-ins, and the
# example plug-in that inverts the colours.
"$bin" reg import "$checkout/install/plugins.reg"
"$bin" plugins add --product Cam --id 201 --lib MvInvert.dll --category 2 --order 9 >/dev/null
"$bin" plugins list --product Cam
# A virtual camera with the test pattern, known to every process of this
# registry.
camera='\\?\mvfx#demo#vcam#0'
"$bin" cameras remove --path "$camera" >/dev/null 2>&1 || true
"$bin" cameras add --name "mvfx demo camera" --path "$camera" \
  --source pattern --format YUY2 --size 640x480 --fps 30 >/dev/null

if [ $# -gt 0 ]; then
  shift
  cd "$caller"
  exec "$bin" console --product Cam --camera "$camera" "$@"
fi

out=$checkout/.mvfx/run
mkdir -p "$out"
rm -f "$out/snapshot.png" "$out/record.y4m"
"$bin" run --product Cam --camera "$camera" --seconds "${MVFX_RUN_SECONDS:-4}" \
  --record "$out/record.y4m" --snapshot "$out/snapshot.png" --timing
echo "The processed frames: $out/snapshot.png (the last one) and $out/record.y4m (all of them)."
