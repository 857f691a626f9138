#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# mvfx console host on a registry of its own in ./.mvfx/registry.
# Arguments are passed to mvfx (default: its self-description).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset linux-x86 >/dev/null
cmake --build --preset linux-x86 -j "${MVFX_JOBS:-$(nproc)}"
export MVFX_REGISTRY_DIR=${MVFX_REGISTRY_DIR:-$PWD/.mvfx/registry}
export MVFX_MODULE_PATH=${MVFX_MODULE_PATH:-$PWD/build/linux-x86/modules}
mkdir -p "$MVFX_REGISTRY_DIR"
bin=build/linux-x86/bin/mvfx
if [ $# -eq 0 ]; then
  "$bin" --version
  "$bin" --help
else
  "$bin" "$@"
fi
