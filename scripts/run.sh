#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# mvfx console host on a registry of its own in ./.mvfx/registry.
# With arguments, they are passed to mvfx ("./scripts/run.sh plugins list
# --product Cam"); without, the demo runs: the plug-ins of the product "Cam"
# on a virtual camera with the test pattern, for a few seconds, leaving a PNG
# snapshot and a Y4M record of the processed frames in ./.mvfx/run.
# "./scripts/run.sh console [--open ...]" serves the camera console on the
# same demo set-up: open the address it prints in a browser; Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset linux-x86 >/dev/null
cmake --build --preset linux-x86 -j "${MVFX_JOBS:-$(nproc)}"
export MVFX_REGISTRY_DIR=${MVFX_REGISTRY_DIR:-$PWD/.mvfx/registry}
export MVFX_MODULE_PATH=${MVFX_MODULE_PATH:-$PWD/build/linux-x86/modules}
bin=build/linux-x86/bin/mvfx
if [ $# -gt 0 ] && [ "$1" != console ]; then
  exec "$bin" "$@"
fi

# The demo set-up. The catalogue of "Cam": the sample plug-ins when they are
# built, and the example plug-in that inverts the colours.
if [ -f install/plugins.reg ] && [ -f "$MVFX_MODULE_PATH/MvGrayscale.dll" ]; then
  "$bin" reg import install/plugins.reg
fi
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
  exec "$bin" console --product Cam --camera "$camera" "$@"
fi

out=$PWD/.mvfx/run
mkdir -p "$out"
rm -f "$out/snapshot.png" "$out/record.y4m"
"$bin" run --product Cam --camera "$camera" --seconds "${MVFX_RUN_SECONDS:-4}" \
  --record "$out/record.y4m" --snapshot "$out/snapshot.png" --timing
echo "The processed frames: $out/snapshot.png (the last one) and $out/record.y4m (all of them)."
