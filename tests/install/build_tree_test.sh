#!/usr/bin/env bash
# mvfx from the build tree (run, plugins check, validate), as a user starts
# it: no environment but a registry of its own and MVFX_MODULE_PATH naming a
# folder that has nothing to do with the build. The manager, the virtual camera and the sample plug-ins are found
# in the runtime's own module folder; the test modules are not.
# Usage: build_tree_test.sh BUILD-DIR SOURCE-ROOT
set -euo pipefail
build=$1
root=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/unrelated"
export MVFX_REGISTRY_DIR=$tmp/registry MVFX_MODULE_PATH=$tmp/unrelated
mvfx=$build/bin/mvfx
"$mvfx" reg import "$root/install/plugins.reg" >/dev/null
"$mvfx" plugins check --product Cam
"$mvfx" run --product Cam --frames 3
camera='\\?\mvfx#buildtree#vcam#0'
"$mvfx" cameras add --name "build tree camera" --path "$camera" >/dev/null
"$mvfx" run --product Cam --camera "$camera" --frames 3
# The validator streams the plug-in through the manager and the virtual camera.
"$mvfx" validate MvMirror.dll --only load,stream
# A test module is not where users' searches reach.
"$mvfx" plugins add --product Probe --id 1 --lib PlugRecA.dll 2>"$tmp/err" >/dev/null
grep -q "PlugRecA.dll cannot be found where the manager will look" "$tmp/err" || {
  cat "$tmp/err"
  echo "a test module is found outside the tests' own folder"
  exit 1
}
echo "build tree test passed"
