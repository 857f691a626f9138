#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test mvfx:
# the i386 multiarch toolchain and the i386 -dev packages the project links,
# plus the amd64 packages of the 64-bit checks (ThreadSanitizer, libyuv).
# Safe to run again: it only installs what is missing.
set -euo pipefail

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; else
      echo "install-deps: run as root (or with sudo) to install packages" >&2; exit 1
    fi
  fi
}
SUDO=$(need_root)

PKGS=(
  build-essential cmake ninja-build pkg-config clang clang-format
  gcc-multilib g++-multilib
  libsqlite3-dev:i386 sqlite3
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  libjpeg62-turbo-dev:i386 libturbojpeg0-dev:i386 libpng-dev:i386
  libyuv-dev
  valgrind libc6-dbg:i386
  # mvfx console: its HTTP server (a library built with OpenSSL, zlib and
  # Brotli, whose headers it includes), and the browser of its page's test.
  libcpp-httplib-dev:i386 libssl-dev:i386 zlib1g-dev:i386 libbrotli-dev:i386
  chromium chromium-driver python3-selenium
  # PipeWire: the client library of the PipeWire camera driver and output,
  # and the private sessions of their tests (a session bus, the daemon, its
  # session manager) with GStreamer as the peer, and pw-v4l2.
  libpipewire-0.3-dev:i386 libspa-0.2-dev:i386 libpipewire-0.3-modules:i386 pipewire-v4l2:i386
  pipewire pipewire-bin wireplumber dbus-daemon
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # clang's runtimes, the i386 ones included: libFuzzer and the sanitizers
  # of the linux-x86-fuzz preset.
  libclang-rt-14-dev
)

# The windows-x86 preset: the mingw-w64 i686 cross compiler (POSIX threads),
# Wine to run its tests, and GoogleTest's sources to build with it. Installed
# only when MVFX_PRESETS names the preset: scripts/test.sh names it by default,
# scripts/run.sh (which passes no MVFX_PRESETS) does not need it.
WINDOWS_PKGS=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  libz-mingw-w64-dev
  wine wine32:i386 googletest
)
if [[ " ${MVFX_PRESETS:-} " == *" windows-x86 "* ]]; then
  PKGS+=("${WINDOWS_PKGS[@]}")
  WINDOWS=1
fi

# The benchmark presets: libswscale, the second speed reference of
# bench_convert (which leaves it out where it is missing).
BENCH_PKGS=(libswscale-dev:i386)
if [[ " ${MVFX_PRESETS:-} " == *" linux-x86-bench "* || " ${MVFX_PRESETS:-} " == *" linux-x64-bench "* ]]; then
  PKGS+=("${BENCH_PKGS[@]}")
fi

# The linux-x86-vm configuration (scripts/vm-test.sh): QEMU, a static busybox
# for the guest's initramfs, kmod's depmod and cpio to build it, v4l-utils for
# the guest's tests (which run this machine's programs over 9p).
VM_PKGS=(qemu-system-x86 busybox-static kmod cpio v4l-utils)
if [[ " ${MVFX_PRESETS:-} " == *" linux-x86-vm "* ]]; then
  PKGS+=("${VM_PKGS[@]}")
fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing+=(__update__)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
else
  pkgs=()
  for p in "${missing[@]}"; do [ "$p" = __update__ ] || pkgs+=("$p"); done
  echo "install-deps: installing ${pkgs[*]:-}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ ${#pkgs[@]} -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
  fi
fi

# mvfx.exe console: cpp-httplib of the Linux build's version as one header,
# from its Debian source package (the binary package holds a library built
# for Linux only). Fetched with apt through a source list of its own, from
# the archive that the system's own list names, so the system's lists stay
# as they are; apt checks the files against the archive's signed index.
HTTPLIB_DIR=/usr/local/src/cpp-httplib
if [ "${WINDOWS:-0}" = 1 ] && [ ! -f "$HTTPLIB_DIR/httplib.h" ]; then
  echo "install-deps: cpp-httplib's header for the Windows build"
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt fetches as its own user
  trap 'rm -rf "$tmp"' EXIT
  uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src $uri $suite main" >"$tmp/sources.list"
  mkdir -p "$tmp/lists/partial"
  apt_src=(-o "Dir::Etc::SourceList=$tmp/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$tmp/lists")
  $SUDO apt-get "${apt_src[@]}" update -qq
  (cd "$tmp" && $SUDO apt-get "${apt_src[@]}" source --download-only -qq cpp-httplib)
  tar -xJf "$tmp"/cpp-httplib_*.orig.tar.xz -C "$tmp" --wildcards '*/httplib.h'
  $SUDO install -D -m 644 "$tmp"/*/httplib.h "$HTTPLIB_DIR/httplib.h"
fi
