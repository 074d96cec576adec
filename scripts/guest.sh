#!/usr/bin/env bash
# The emulated machine the i686 product runs in: 32-bit Wine needs a kernel
# with 32-bit mode, which these hosts lack, and crashes under user-mode qemu.
# So a Debian 12 amd64 system boots in qemu-system-x86_64 (TCG, one vCPU) from
# an image kept outside the checkout.
#
#   guest.sh prepare             build the image unless its stamp matches the recipe
#   guest.sh status              "fresh", "stale" or "missing" (exit 0, 1, 2)
#   guest.sh run JOBDIR [DIR...] boot once (image unchanged), mount JOBDIR and each
#                                DIR by 9p at the same paths as here, run
#                                JOBDIR/job.sh under Xvfb with 32-bit Wine
#                                (WINEPREFIX ready), leave JOBDIR/guest.log and
#                                JOBDIR/status (the job's exit code), power off.
#                                Exit: the job's code; 125 when the guest gave none.
#
# SFX_GUEST_CACHE (default /var/cache/sfx-guest) holds the image, its kernel,
# initrd and stamp. Building needs root (mmdebstrap --mode=root); running does not.
# SFX_GUEST_CPUS (default 1) gives the guest more processors, so that the
# product finishes its files on its second thread there.
set -euo pipefail
cache=${SFX_GUEST_CACHE:-/var/cache/sfx-guest}
image=$cache/root.img
suite=bookworm
# imagemagick: the screenshots and the meter check of the dialog's test.
packages=linux-image-amd64,initramfs-tools,kmod,wine,wine32:i386,fonts-wine,xvfb,xauth,xdotool,python3,libx11-6,imagemagick
# Guest paths: the ready 32-bit prefix and the job share's mount point.
guest_prefix=/opt/sfx-wine

log() { echo "guest: $*" >&2; }

# The host's apt sources (the mirror the guest's packages come from).
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && grep -q '^[^#]*debian' "$f" && echo "$f"
  done
  return 0
}

# The first process of the guest: mounts, the shares, Xvfb, the job, power off.
guest_init() {
  cat <<'INIT'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
# The initramfs has moved /proc, /sys and /dev here already.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -o remount,rw /
off() { sync; echo o >/proc/sysrq-trigger; sleep 60; }
modprobe 9pnet_virtio; modprobe 9p
mkdir -p /sfx-job
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=none job /sfx-job || off
# Each line of shares: TAG PATH (the job folder itself has the tag "job").
while read -r tag path; do
  mkdir -p "$path"
  if [ "$tag" = job ]; then mount --bind /sfx-job "$path"
  else mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=none "$tag" "$path"; fi
done </sfx-job/shares
hostname sfx-guest
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s" >/sfx-job/guest.log
Xvfb :0 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
for i in $(seq 1 600); do [ -e /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
export DISPLAY=:0 WINEPREFIX=@PREFIX@ WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml=" SFX_IN_GUEST=1
cd /sfx-job
bash /sfx-job/job.sh >>/sfx-job/guest.log 2>&1
echo $? >/sfx-job/status.tmp && mv /sfx-job/status.tmp /sfx-job/status
echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s" >>/sfx-job/guest.log
wineserver -k 2>/dev/null
off
INIT
}

# Everything that decides the image's contents; its hash is the stamp.
recipe() {
  echo "$suite $packages $guest_prefix"
  declare -f sources guest_init build_image
  local f
  for f in $(sources); do cat "$f"; done
}
recipe_hash() { recipe | sha256sum | cut -d' ' -f1; }

build_image() {
  local tmp=$cache/build.tmp
  rm -rf "$tmp" && mkdir -p "$tmp"
  local srcs=()
  mapfile -t srcs < <(sources)
  [ ${#srcs[@]} -gt 0 ] || { log "no Debian source in /etc/apt"; return 1; }
  guest_init | sed "s|@PREFIX@|$guest_prefix|" >"$tmp/sfx-init"
  log "mmdebstrap ($suite, amd64+i386) from ${srcs[*]}"
  mmdebstrap --mode=root --variant=minbase --architectures=amd64,i386 \
    --aptopt='APT::Install-Recommends "false"' --include="$packages" \
    --customize-hook="install -m 755 '$tmp/sfx-init' \"\$1/usr/local/sbin/sfx-init\"" \
    --customize-hook="cp -L \"\$1\"/boot/vmlinuz-* '$tmp/vmlinuz' && cp -L \"\$1\"/boot/initrd.img-* '$tmp/initrd'" \
    --customize-hook="chroot \"\$1\" apt-get clean" \
    "$suite" "$tmp/root" "${srcs[@]}"
  log "ext4 image"
  mkfs.ext4 -q -F -L sfxroot -d "$tmp/root" "$tmp/root.img" 8G
  rm -rf "$tmp/root"
  # First boot: the 32-bit Wine prefix, made once and kept in the image.
  mkdir -p "$tmp/job"
  cat >"$tmp/job/job.sh" <<'JOB'
wineboot -i && wineserver -w && test -f "$WINEPREFIX/system.reg" && echo "prefix ready: $(wine cmd /c ver 2>/dev/null | tr -d '\r')"
JOB
  log "first boot: the Wine prefix"
  boot "$tmp/root.img" "$tmp/vmlinuz" "$tmp/initrd" off "$tmp/job" || { cat "$tmp/job/guest.log" >&2; return 1; }
  cat "$tmp/job/guest.log" >&2
  mv "$tmp/vmlinuz" "$tmp/initrd" "$tmp/root.img" "$cache/"
  rm -rf "$tmp"
}

# boot IMAGE KERNEL INITRD SNAPSHOT(on|off) JOBDIR [DIR...]
boot() {
  local img=$1 kernel=$2 initrd=$3 snap=$4 job=$5
  shift 5
  local args=() n=0 d
  : >"$job/shares"
  echo "job $job" >>"$job/shares"
  args+=(-virtfs "local,path=$job,mount_tag=job,security_model=none,id=job")
  for d in "$@"; do
    n=$((n + 1))
    echo "share$n $d" >>"$job/shares"
    args+=(-virtfs "local,path=$d,mount_tag=share$n,security_model=none,id=share$n")
  done
  rm -f "$job/status" "$job/guest.log"
  timeout "${SFX_GUEST_TIMEOUT:-3600}" qemu-system-x86_64 -machine q35,accel=tcg -cpu max,-smap -smp "${SFX_GUEST_CPUS:-1}" -m 2048 \
    -nographic -no-reboot -nic none \
    -kernel "$kernel" -initrd "$initrd" \
    -append "root=/dev/vda rw init=/usr/local/sbin/sfx-init console=ttyS0 panic=-1 quiet loglevel=3" \
    -drive "file=$img,format=raw,if=virtio,snapshot=$snap" \
    "${args[@]}" </dev/null >"$job/console.log" 2>&1 || true
  [ -s "$job/status" ] || { log "the guest gave no exit status; console:"; tail -30 "$job/console.log" >&2; return 125; }
  return "$(cat "$job/status")"
}

status() {
  [ -f "$image" ] && [ -f "$cache/vmlinuz" ] && [ -f "$cache/initrd" ] || { echo missing; return 2; }
  [ "$(cat "$cache/stamp" 2>/dev/null)" = "$(recipe_hash)" ] || { echo stale; return 1; }
  echo fresh
}

case ${1:-} in
  prepare)
    if status >/dev/null; then log "fresh in $cache"; exit 0; fi
    [ "$(id -u)" = 0 ] || { log "building the guest needs root"; exit 1; }
    mkdir -p "$cache"
    exec 9>"$cache/lock"
    flock 9
    if status >/dev/null; then exit 0; fi
    start=$(date +%s)
    rm -f "$cache/stamp"
    build_image
    recipe_hash >"$cache/stamp"
    log "prepared in $(($(date +%s) - start)) s ($(du -sh --apparent-size "$image" | cut -f1) apparent, $(du -sh "$image" | cut -f1) used)"
    ;;
  status) status ;;
  run)
    [ $# -ge 2 ] || { echo "usage: guest.sh run JOBDIR [DIR...]" >&2; exit 2; }
    status >/dev/null || { log "the guest is $(status || true) in $cache: run guest.sh prepare"; exit 125; }
    job=$(cd "$2" && pwd)
    shift 2
    [ -f "$job/job.sh" ] || { log "no $job/job.sh"; exit 2; }
    dirs=()
    for d in "$@"; do dirs+=("$(cd "$d" && pwd)"); done
    set +e
    boot "$image" "$cache/vmlinuz" "$cache/initrd" on "$job" "${dirs[@]}"
    exit $?
    ;;
  *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
