#!/usr/bin/env bash
# The installed SDK from the outside: installs the build into a new prefix,
# builds a plug-in and a C host outside the tree, once with find_package(mvfx)
# and once with pkg-config, then adds, checks and runs the plug-in with the
# installed mvfx and runs the host on an installed virtual camera.
# Usage: install_test.sh BUILD-DIR SOURCE-DIR   (CC, CXX, CFLAGS, CXXFLAGS,
# LDFLAGS: the build's own compilers and flags)
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
step() { echo "== $*"; }

step install
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/mvfx lib/libmvfxrt.so lib/mvfx/modules/MvFxPlugInMgr.dll \
  lib/mvfx/modules/MvVirtualCam.dll lib/mvfx/modules/MvAutoFocus.dll lib/mvfx/modules/MvMirror.dll \
  lib/mvfx/modules/MvV4l2Cam.dll \
  include/mvfx/plugin.h include/mvfxrt/types.h lib/cmake/mvfx/mvfxConfig.cmake \
  lib/pkgconfig/mvfx.pc share/mvfx/plugins.reg share/doc/mvfx/sdk.md; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The PipeWire camera driver is built where libpipewire is.
if [ -e "$build/modules/MvPipeWireCam.dll" ] && [ ! -e "$prefix/lib/mvfx/modules/MvPipeWireCam.dll" ]; then
  echo "not installed: lib/mvfx/modules/MvPipeWireCam.dll"; exit 1
fi
if ls "$prefix/lib/mvfx/modules" | grep -Eq '^(PlugRec|PlugCheck|kt_|BenchNoop|PipelineProbe)'; then
  echo "a test module was installed:"; ls "$prefix/lib/mvfx/modules"; exit 1
fi

step "find_package(mvfx): plug-in and host"
for project in plugin host; do
  cmake -S "$src/$project" -B "$tmp/cmake-$project" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
  cmake --build "$tmp/cmake-$project" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
done

step "pkg-config: plug-in and host"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir -p "$tmp/pc-plugin"
# shellcheck disable=SC2046 # the flags are words
${CXX:-c++} ${CXXFLAGS:-} -std=c++17 -shared -fPIC $(pkg-config --cflags mvfx) "$src/plugin/probe.cpp" \
  -o "$tmp/pc-plugin/MvInstallProbe.dll" ${LDFLAGS:-} $(pkg-config --libs mvfx)
# shellcheck disable=SC2046
${CC:-cc} ${CFLAGS:-} -std=c11 $(pkg-config --cflags mvfx) "$src/host/host.c" -o "$tmp/pc-host" \
  ${LDFLAGS:-} $(pkg-config --libs mvfx)

# The installed command, its own registry, the plug-ins' folder as the only
# MVFX_MODULE_PATH: the manager and the virtual camera come from the
# installation's module folder.
export MVFX_REGISTRY_DIR=$tmp/registry
mvfx=$prefix/bin/mvfx
camera='\\?\mvfx#install#vcam#0'
"$mvfx" cameras add --name "install test camera" --path "$camera" --size 320x240 >/dev/null
"$mvfx" plugins add --product InstallProbe --id 301 --lib MvInstallProbe.dll --category 2 >/dev/null
for variant in cmake pc; do
  step "$variant: plugins check, run, host"
  if [ $variant = cmake ]; then
    export MVFX_MODULE_PATH=$tmp/cmake-plugin
    host=$tmp/cmake-host/probe_host
  else
    export MVFX_MODULE_PATH=$tmp/pc-plugin
    host=$tmp/pc-host
  fi
  "$mvfx" plugins check --product InstallProbe
  "$mvfx" run --product InstallProbe --camera "$camera" --frames 5 --snapshot "$tmp/$variant.png"
  [ -s "$tmp/$variant.png" ] || { echo "no snapshot"; exit 1; }
  out=$("$host" InstallProbe "$camera")
  echo "$out"
  case $out in
    "manager version 260, 1 plug-ins, format 320x240, close 0") ;;
    *) echo "unexpected host output"; exit 1 ;;
  esac
done
echo "install test passed"
