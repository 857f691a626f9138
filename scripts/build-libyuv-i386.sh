#!/usr/bin/env bash
# Builds the speed reference of the 32-bit kernel benchmarks: a static libyuv
# for i386 WITH its x86 vector row functions, from Debian's source package
# (the revision Debian ships, 0.0~git20230123.b2528b0).
#
# Debian's own i386 libyuv has no vector code: its row header turns every x86
# row off on i386 unless the compiler targets SSE, and Debian's i386 baseline
# does not. This build adds -m32 -msse2, so it gets what a libyuv user on i386
# gets who builds it for a processor with SSE2 (the SSSE3 and AVX2 rows are
# inline assembly chosen at run time, whatever the compile flags).
#
# Position-independent code: the build is PIC, as a shared libyuv on i386 must
# be. A PIC i386 build loses only the rows that blend an alpha plane
# (I422Alpha/I444Alpha/I210Alpha/I410Alpha to ARGB); none of them is on a
# path the benchmarks compare.
#
# Result: build/third_party/libyuv-i386/{include,lib/libyuv.a} in the source
# tree (or $1). bench_convert finds it through the cache variable
# MVFX_LIBYUV_I386_DIR (default that folder). Idempotent: a finished build is
# left alone; delete the folder to build again. Needs root (or sudo) only for
# the source entry and the apt index. Nothing of libyuv is committed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build/third_party/libyuv-i386}
VERSION=0.0~git20230123.b2528b0
WORK=$OUT.src

if [ -f "$OUT/lib/libyuv.a" ] && [ -f "$OUT/include/libyuv.h" ]; then
  echo "build-libyuv-i386: $OUT already built"
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "build-libyuv-i386: run as root (or with sudo) to add the source entry" >&2
    exit 1
  fi
fi

# A deb-src entry with the URI and suite of the binary entry.
SRC_LIST=/etc/apt/sources.list.d/debian-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list 2>/dev/null; then
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$uri" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg |
    $SUDO tee "$SRC_LIST" >/dev/null
  $SUDO apt-get update -qq
fi

mkdir -p "$WORK"
cd "$WORK"
if ! ls libyuv_"$VERSION"*.dsc >/dev/null 2>&1; then
  apt-get source --download-only "libyuv=$VERSION-1"
fi
# apt checks the archive's signatures of the files it downloads.
if [ ! -d src ]; then
  dpkg-source --no-check -x libyuv_"$VERSION"-1.dsc src >/dev/null
fi

cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-m32 -msse2" -DCMAKE_CXX_FLAGS="-m32 -msse2" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON \
  -DTEST=OFF >/dev/null
cmake --build build --target yuv -j"${MVFX_JOBS:-4}"

mkdir -p "$OUT/lib"
cp build/libyuv.a "$OUT/lib/"
rm -rf "$OUT/include"
cp -r src/include "$OUT/include"
echo "build-libyuv-i386: built $OUT"
