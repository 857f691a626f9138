#!/bin/busybox sh
# /init of the guest's initramfs (busybox): loads the 9p and V4L2 modules,
# mounts the build machine's file system over 9p as the guest's root, gives it
# the guest's own /dev, /proc, /sys and memory file systems (sockets and FIFOs
# do not work on 9p), runs the guest test script there and powers off.
# scripts/vm-test.sh writes /modules.list (one "FILE ARGS" a line, in load
# order) beside it, and passes the run folder (on the shared file system) as
# this script's first argument.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

say() { echo "mvfx-guest: $*" >/dev/console; }
halt_now() {
  sync
  echo o >/proc/sysrq-trigger
  sleep 5
  poweroff -f
}

while read -r file args; do
  # shellcheck disable=SC2086  # the module's parameters are separate words
  insmod "/lib/modules/$file" $args || { say "cannot load $file"; halt_now; }
done </modules.list

run=$1
root=/host
mkdir -p $root
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=loose hostfs $root; then
  say "cannot mount the host's file system"
  halt_now
fi
# The run's folder, writable (the root share is read-only).
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 run "$root$run"; then
  say "cannot mount the run's folder"
  halt_now
fi
mount -t proc proc $root/proc
mount -t sysfs sysfs $root/sys
mount -t devtmpfs devtmpfs $root/dev
mkdir -p $root/dev/shm $root/dev/pts
# What udev would add: bash's process substitution needs /dev/fd.
ln -sf /proc/self/fd $root/dev/fd
ln -sf /proc/self/fd/0 $root/dev/stdin
ln -sf /proc/self/fd/1 $root/dev/stdout
ln -sf /proc/self/fd/2 $root/dev/stderr
mount -t tmpfs tmpfs $root/dev/shm
mount -t tmpfs tmpfs $root/run
mount -t tmpfs tmpfs $root/tmp

script=$(cat "$root$run/guest-script")
say "running $script"
env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp \
  chroot $root /bin/bash -c "cd \"\$(cat '$run/repo')\" && exec /bin/bash '$script' '$run'" \
  </dev/null 2>&1 | tee "$root$run/guest.log" >/dev/console
# The pipeline's status is tee's: the script leaves its own in the run folder.
say "done"
halt_now
