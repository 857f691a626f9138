#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# mvfx console host on a registry of its own in ./.mvfx/registry.
# With arguments, they are passed to mvfx ("./scripts/run.sh plugins list
# --product Cam"); without, the demo runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset linux-x86 >/dev/null
cmake --build --preset linux-x86 -j "${MVFX_JOBS:-$(nproc)}"
export MVFX_REGISTRY_DIR=${MVFX_REGISTRY_DIR:-$PWD/.mvfx/registry}
export MVFX_MODULE_PATH=${MVFX_MODULE_PATH:-$PWD/build/linux-x86/modules}
bin=build/linux-x86/bin/mvfx
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi

# The demo. For now: install the sample catalogue of the product "Cam" and
# show it as the manager reads it. (The camera demo, `mvfx run`, goes here.)
"$bin" --version
"$bin" reg where
"$bin" reg import install/plugins.reg
"$bin" plugins list --product Cam
echo "More: $bin --help (the registry of this demo is in $MVFX_REGISTRY_DIR)"
