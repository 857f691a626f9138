#!/usr/bin/env bash
# Runs the V4L2 tests in a QEMU guest (software emulation) against the
# kernel's own test drivers: vivid, and v4l2loopback built from Debian's
# v4l2loopback-dkms source against the guest kernel's headers. The guest mounts
# this machine's file system over 9p (read-only) as its root, so the linux-x86
# build's binaries run in it unchanged; a second, writable share is the run's
# folder, where the guest leaves its log and status.
#
# Fetches Debian's packages (apt-get download) once and keeps the kernel, the
# modules the guest loads and the built v4l2loopback in the cache
# (MVFX_VM_CACHE, default ~/.cache/mvfx-vm/KERNEL-RELEASE); a later run reuses
# them without the network. Every step is bounded; a guest that does not
# finish within MVFX_VM_TIMEOUT seconds (default 600) is killed.
#
#   MVFX_VM_BUILD    the build folder whose binaries the guest runs (build/linux-x86)
#   MVFX_VM_KERNEL   the kernel release to boot (default: Debian's linux-image-amd64)
#   MVFX_VM_SCRIPT   the guest test script (tests/vm/guest-test.sh)
#
# Needs qemu-system-x86, busybox-static, kmod, cpio, v4l-utils and a C compiler
# (scripts/install-deps.sh installs them when MVFX_PRESETS names linux-x86-vm).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

fail() {
  echo "vm-test: $*" >&2
  exit 1
}

build=$(realpath -m "${MVFX_VM_BUILD:-build/linux-x86}")
out=$repo/build/linux-x86-vm
cache=${MVFX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mvfx-vm}
guest_timeout=${MVFX_VM_TIMEOUT:-600}
script=$(realpath "${MVFX_VM_SCRIPT:-tests/vm/guest-test.sh}")
# The modules the guest loads, in this order, with their parameters; their
# dependencies come first, from the kernel's own modules.dep.
modules=(
  "virtio_pci"
  "9pnet_virtio"
  "9p"
  "vivid n_devs=1 node_types=0x1 vid_cap_nr=0"
  # Readers and the writer share the node's buffers: a reader that copies a
  # buffer later than the writer takes max_buffers - 2 more frames gets a newer
  # frame than the next one. Eight buffers leave a reader on a loaded 2-core
  # machine (the guest runs 20 times slower) 200 ms at 30 fps, not none.
  "v4l2loopback devices=1 exclusive_caps=1 video_nr=10 card_label=mvfx-loopback max_buffers=8"
)

case "$repo$out" in
  *[[:space:]]*) fail "the repository's path holds a space, which the guest's command line cannot carry" ;;
esac
for tool in qemu-system-x86_64 cpio depmod v4l2-ctl cc make dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run MVFX_PRESETS=linux-x86-vm scripts/install-deps.sh"
done
busybox=/bin/busybox
if [ ! -x "$busybox" ] || readelf -d "$busybox" 2>/dev/null | grep -q NEEDED; then
  fail "a static busybox is missing (package busybox-static)"
fi
[ -x "$build/bin/mvfx" ] || fail "$build has no mvfx: build the linux-x86 preset first"

# The kernel release: Debian's current one, unless named; with no package
# lists at hand, the newest one in the cache.
kernel_release() {
  if [ -n "${MVFX_VM_KERNEL:-}" ]; then
    echo "$MVFX_VM_KERNEL"
    return
  fi
  local name
  name=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/{print $2; exit}')
  if [ -n "$name" ]; then
    echo "${name#linux-image-}"
    return
  fi
  find "$cache" -mindepth 2 -maxdepth 2 -name ready -printf '%h\n' 2>/dev/null |
    xargs -r -n1 basename | sort -V | tail -n 1
}

# The kernel modules that load NAME, dependencies first (relative paths of
# modules.dep under the release's module folder).
module_closure() {
  local dep=$1 name=$2 file
  file=$(awk -F: -v n="/$name.ko" 'substr($1, length($1) - length(n) + 1) == n {print $1; exit}' "$dep")
  [ -n "$file" ] || fail "the guest kernel has no module $name"
  local d
  for d in $(awk -F: -v f="$file" '$1 == f {print $2; exit}' "$dep"); do
    module_closure "$dep" "$(basename "$d" .ko)"
  done
  echo "$file"
}

# Fetches the kernel, its headers and v4l2loopback's source, builds the module
# and keeps what the guest needs in $1.
fetch_and_build() {
  local dest=$1 release=$2 tmp
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/tmp.XXXXXX")
  # shellcheck disable=SC2064  # the folder is fixed here
  trap "rm -rf '$tmp'" EXIT
  local version
  version=$(apt-cache show --no-all-versions "linux-image-$release" 2>/dev/null | awk '/^Version:/{print $2; exit}')
  [ -n "$version" ] || fail "no Debian package linux-image-$release"
  local series=${release%%.0-*}
  local abi=${release%-amd64}
  echo "vm-test: fetching the $release kernel ($version) and v4l2loopback"
  (cd "$tmp" && timeout 600 apt-get download -q \
    "linux-image-$release=$version" "linux-headers-$release=$version" \
    "linux-headers-$abi-common=$version" "linux-kbuild-$series=$version" v4l2loopback-dkms \
    >download.log 2>&1) || {
    cat "$tmp/download.log" >&2
    fail "apt-get download failed"
  }
  local deb
  for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/root"; done
  local root=$tmp/root
  mkdir -p "$tmp/out/modules"
  cp "$root/boot/vmlinuz-$release" "$tmp/out/vmlinuz"
  # Debian's headers name their common half by its installed path.
  local hdr=$root/usr/src/linux-headers-$release
  sed -i "s|include /usr/src/|include $root/usr/src/|" "$hdr/Makefile"
  local src
  src=$(find "$root/usr/src" -maxdepth 1 -name 'v4l2loopback-*' | head -n 1)
  [ -n "$src" ] || fail "the v4l2loopback-dkms package holds no source"
  mkdir -p "$tmp/loopback"
  cp "$src"/*.c "$src"/*.h "$tmp/loopback/"
  echo 'obj-m := v4l2loopback.o' >"$tmp/loopback/Kbuild"
  echo "vm-test: building $(basename "$src") for $release"
  timeout 600 make -s -C "$hdr" M="$tmp/loopback" modules >"$tmp/make.log" 2>&1 || {
    cat "$tmp/make.log" >&2
    fail "v4l2loopback did not build"
  }
  # Beside the kernel's own modules, so that modules.dep names its dependencies.
  mkdir -p "$root/lib/modules/$release/extra"
  cp "$tmp/loopback/v4l2loopback.ko" "$root/lib/modules/$release/extra/"
  depmod -b "$root" "$release"
  local dep=$root/lib/modules/$release/modules.dep entry name args f files
  : >"$tmp/out/modules.list"
  for entry in "${modules[@]}"; do
    name=${entry%% *}
    args=
    [ "$name" = "$entry" ] || args=${entry#* }
    files=$(module_closure "$dep" "$name") || exit 1
    for f in $files; do
      grep -q "^$(basename "$f")\( \|$\)" "$tmp/out/modules.list" && continue
      cp "$root/lib/modules/$release/$f" "$tmp/out/modules/"
      if [ "$(basename "$f")" = "$name.ko" ]; then
        echo "$name.ko $args" >>"$tmp/out/modules.list"
      else
        basename "$f" >>"$tmp/out/modules.list"
      fi
    done
  done
  {
    echo "kernel linux-image-$release $version"
    echo "v4l2loopback $(basename "$src")"
  } >"$tmp/out/versions"
  rm -rf "$dest"
  mv "$tmp/out" "$dest"
  touch "$dest/ready"
  rm -rf "$tmp"
  trap - EXIT
}

release=$(kernel_release)
if [ -z "${MVFX_VM_KERNEL:-}" ] && [ ! -f "$cache/$release/ready" ] && [ "$(id -u)" -eq 0 ]; then
  # About to fetch: package lists older than the archive may name a kernel
  # that it no longer holds (security updates replace it).
  timeout 300 apt-get update -qq >/dev/null 2>&1 || true
  release=$(kernel_release)
fi
[ -n "$release" ] || fail "no kernel: Debian's package lists name none and the cache holds none"
kdir=$cache/$release
if [ ! -f "$kdir/ready" ]; then
  # One fetch at a time for every checkout that shares the cache; a fetch
  # that was killed left only its temporary folder.
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock -w 900 9 || fail "another run held $cache/.lock for 15 minutes"
  rm -rf "$cache"/tmp.*
  [ -f "$kdir/ready" ] || fetch_and_build "$kdir" "$release"
  exec 9>&-
else
  echo "vm-test: the $release kernel and modules from $kdir"
fi

# The initramfs: busybox, the modules and the init script.
rm -rf "$out"
mkdir -p "$out/initramfs"/{bin,dev,proc,sys,lib/modules} "$out/run"
cp "$busybox" "$out/initramfs/bin/busybox"
cp tests/vm/guest-init.sh "$out/initramfs/init"
chmod 755 "$out/initramfs/init"
cp "$kdir"/modules/*.ko "$out/initramfs/lib/modules/"
# The cache keeps which files load, in order; their parameters come from the
# list above at every run, so that a change of them needs no new fetch.
while read -r file _; do
  args=
  for entry in "${modules[@]}"; do
    [ "${entry%% *}.ko" = "$file" ] && [ "${entry%% *}" != "$entry" ] && args=" ${entry#* }"
  done
  echo "$file$args"
done <"$kdir/modules.list" >"$out/initramfs/modules.list"
# The kernel's first console (init opens it again once /dev is mounted, which
# is enough without root).
mknod "$out/initramfs/dev/console" c 5 1 2>/dev/null || true
(cd "$out/initramfs" && find . | cpio -o -H newc --quiet) >"$out/initrd.cpio"

# The run's folder: the client tool, what the guest runs and where.
cc -O2 -Wall -Wextra -Werror -o "$out/run/v4l2_io" tests/vm/v4l2_io.c
echo "$script" >"$out/run/guest-script"
echo "$repo" >"$out/run/repo"
echo "$build" >"$out/run/build"

echo "vm-test: booting the guest (at most $guest_timeout s)"
start=$(date +%s)
status=0
timeout -k 10 "$guest_timeout" qemu-system-x86_64 \
  -accel tcg,thread=multi -cpu max -smp 2 -m 1536 \
  -nodefaults -no-user-config -display none -no-reboot -monitor none \
  -serial "file:$out/console.log" \
  -kernel "$kdir/vmlinuz" -initrd "$out/initrd.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 -- $out/run" \
  -virtfs local,path=/,mount_tag=hostfs,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$out/run,mount_tag=run,security_model=none,multidevs=remap" \
  </dev/null || status=$?
elapsed=$(($(date +%s) - start))

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  tail -n 40 "$out/console.log" >&2 || true
  fail "the guest did not finish within $guest_timeout s and was killed"
fi
[ "$status" -eq 0 ] || {
  tail -n 40 "$out/console.log" >&2 || true
  fail "qemu failed with status $status"
}
if [ -f "$out/run/guest.log" ]; then
  cat "$out/run/guest.log"
fi
if [ ! -s "$out/run/status" ]; then
  tail -n 40 "$out/console.log" >&2 || true
  fail "the guest ended without a test status (console above, log in $out)"
fi
guest_status=$(cat "$out/run/status")
echo "vm-test: guest finished in $elapsed s with status $guest_status"
[ "$guest_status" -eq 0 ] || fail "the guest's tests failed"
