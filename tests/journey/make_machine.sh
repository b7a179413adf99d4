#!/usr/bin/env bash
# Builds everything the emulated console boots from:
#   OUT/vmlinuz            Debian's armmp kernel
#   OUT/initramfs.cpio.gz  busybox and its init, the drivers, the armhf
#                          runtime, the console's package unpacked (the
#                          binary, the resource set, the start-up files),
#                          the agent, the game scripts and the inittab
#   OUT/card.img           the micro SD card: a FAT file system with a game tree
#   OUT/testcard.img       a card that also carries the factory test marker
#   OUT/bigcard.img        a 1 GiB FAT32 card: one folder of 5,000 long-named ROMs
#   OUT/bigcard-exfat.img  the same folder, in the same order, on a 1 GiB exFAT card
#   OUT/sim-root           the same files as a root for the PC build
#
# usage: make_machine.sh {--deb PACKAGE | --build DIR} --agent BIN --out DIR --cache DIR
#
# PACKAGE is the console's .deb; --build DIR makes it from the armhf build DIR
# with cpack (into OUT/package). The machine's root holds exactly what the
# package unpacks, and busybox init starts the launcher through the
# package's inittab line, as on a busybox console.
#
# The kernel, busybox and the three device clients' packages are fetched with
# apt-get download into the cache once; nothing else is downloaded.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
deb= build= agent= out= cache=
while [ $# -gt 0 ]; do
  case $1 in
    --deb) deb=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --agent) agent=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    *) echo "make_machine: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in agent out cache; do
  [ -n "${!v}" ] || { echo "make_machine: --$v is required" >&2; exit 2; }
done
mkdir -p "$out" "$cache"
# Absolute from here on: the downloads below run in the cache directory.
out=$(cd "$out" && pwd) cache=$(cd "$cache" && pwd)
if [ -z "$deb" ]; then
  [ -n "$build" ] || { echo "make_machine: --deb or --build is required" >&2; exit 2; }
  rm -rf "$out/package"
  cpack --config "$build/CPackConfig.cmake" -B "$out/package" >"$out/package.log" 2>&1 ||
    { echo "make_machine: cpack failed; see $out/package.log" >&2; exit 1; }
  deb=$(ls "$out"/package/*.deb | head -1)
fi

# ---- packages -------------------------------------------------------------
fetch() {  # fetch PACKAGE: the .deb in the cache, downloaded when missing
  local pkg=$1 deb
  deb=$(ls "$cache"/"${pkg%%:*}"_*.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache" && apt-get download "$pkg" >/dev/null 2>"$cache/apt-$$.log") || {
      # A stale package list names versions the mirror no longer has.
      [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1
      (cd "$cache" && apt-get download "$pkg" >/dev/null 2>>"$cache/apt-$$.log")
    } || { echo "make_machine: apt-get download $pkg failed:" >&2; cat "$cache/apt-$$.log" >&2; exit 1; }
    rm -f "$cache/apt-$$.log"
    deb=$(ls "$cache"/"${pkg%%:*}"_*.deb | head -1)
  fi
  echo "$deb"
}

kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/.*Depends: \(linux-image-[^ ]*-armmp\)\(:armhf\)\{0,1\}$/\1/p' | head -1)
if [ -z "$kpkg" ]; then
  # No package list at all: fall back to whatever kernel the cache holds.
  kpkg=$(ls "$cache"/linux-image-*-armmp_*.deb 2>/dev/null | head -1 | xargs -r basename | sed 's/_.*//')
fi
[ -n "$kpkg" ] || { echo "make_machine: cannot name the armmp kernel package (apt-get update?)" >&2; exit 1; }
kdeb=$(fetch "$kpkg:armhf")
bdeb=$(fetch busybox-static:armhf)
# Real clients of the three devices, which the games' scripts run as games
# would: modetest (DRM master, its own mode and test pattern), aplay (the
# hardware PCM) and evtest (a grab of the gamepad). Each needs only libraries
# that the machine has already.
clients=()
for pkg in libdrm-tests:armhf:modetest alsa-utils:armhf:aplay evtest:armhf:evtest; do
  clients+=("$(fetch "${pkg%:*}")" "${pkg##*:}")
done

kdir=$cache/kernel-$(basename "$kdeb" .deb)
if [ ! -d "$kdir/lib/modules" ]; then
  rm -rf "$kdir.tmp"
  dpkg -x "$kdeb" "$kdir.tmp"
  mv "$kdir.tmp" "$kdir"
fi
kver=$(ls "$kdir/lib/modules" | head -1)
[ -f "$kdir/lib/modules/$kver/modules.dep" ] || depmod -b "$kdir" "$kver"
cp "$kdir/boot/vmlinuz-$kver" "$out/vmlinuz"

bdir=$cache/busybox-$(basename "$bdeb" .deb)
[ -x "$bdir/bin/busybox" ] || { rm -rf "$bdir"; dpkg -x "$bdeb" "$bdir"; }

# ---- initramfs ------------------------------------------------------------
root=$out/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,run,data,sdcard,usr/bin,usr/share/journey,lib}
# The console's package as dpkg would unpack it; its maintainer scripts only
# enable the start-up files for systemd or rc systems, which this is not.
dpkg-deb -x "$deb" "$root"
launcher=$root/usr/bin/launcher
[ -x "$launcher" ] || { echo "make_machine: $deb has no usr/bin/launcher" >&2; exit 1; }
cp "$bdir/bin/busybox" "$root/bin/busybox"
ln -s /bin/busybox "$root/bin/sh"
# busybox is init when called as init; it reads /etc/inittab: the machine's
# own set-up first, then the package's line for the launcher.
ln -s bin/busybox "$root/init"
mkdir -p "$root/etc/init.d"
cp "$here/guest/rcS" "$root/etc/init.d/rcS"
{
  echo "::sysinit:/etc/init.d/rcS"
  grep -v '^#' "$root/usr/share/launcher/inittab"
} >"$root/etc/inittab"
cp "$here/guest/start.sh" "$here/guest/start_sdcard.sh" "$root/data/"
cp "$here/guest/report.sh" "$root/usr/share/journey/"
cp "$here/guest/asound.conf" "$here/guest/group" "$here/guest/passwd" "$here/guest/version" "$root/etc/"
chmod +x "$root/etc/init.d/rcS" "$root/data/"*.sh

# Drivers: the named modules and everything modules.dep says they need.
modules=(virtio_pci virtio-gpu bochs virtio_input sdhci-pci uinput evdev snd-aloop virtio_console vfat exfat nls_ascii nls_cp437 nls_iso8859-1 nls_utf8)
printf '%s\n' "${modules[@]}" >"$root/etc/journey-modules"
mdir=$kdir/lib/modules/$kver
declare -A want=()
queue=()
for m in "${modules[@]}"; do
  f=$(grep -E "(^|/)$(sed 's/[-_]/[-_]/g' <<<"$m")\.ko(\.xz)?:" "$mdir/modules.dep" | head -1 | cut -d: -f1)
  [ -n "$f" ] || { echo "make_machine: module $m not in $kpkg" >&2; exit 1; }
  queue+=("$f")
done
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${want[$f]:-}" ] && continue
  want[$f]=1
  for d in $(grep -E "^$f:" "$mdir/modules.dep" | cut -d: -f2-); do queue+=("$d"); done
done
for f in "${!want[@]}"; do
  mkdir -p "$root/lib/modules/$kver/$(dirname "$f")"
  cp "$mdir/$f" "$root/lib/modules/$kver/$f"
done
cp "$mdir"/modules.{order,builtin,builtin.modinfo} "$root/lib/modules/$kver/" 2>/dev/null || true
depmod -b "$root" "$kver"

# The agent, and the armhf libraries that it and the console binary load.
install -m 755 "$agent" "$root/usr/bin/journey-agent"
libpath=(/lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
declare -A seen=()
copy_needed() {  # copy_needed ELF: its NEEDED libraries, recursively
  local lib p
  for lib in $(arm-linux-gnueabihf-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ -n "${seen[$lib]:-}" ] && continue
    seen[$lib]=1
    for p in "${libpath[@]}"; do
      if [ -e "$p/$lib" ]; then
        cp -L "$p/$lib" "$root/lib/$lib"
        copy_needed "$p/$lib"
        break
      fi
    done
    [ -e "$root/lib/$lib" ] || { echo "make_machine: armhf library $lib not found" >&2; exit 1; }
  done
}
copy_needed "$launcher"
copy_needed "$agent"
set -- "${clients[@]}"
while [ $# -gt 0 ]; do
  dpkg-deb --fsys-tarfile "$1" | tar -xO "./usr/bin/$2" >"$root/usr/bin/$2"
  chmod 755 "$root/usr/bin/$2"
  copy_needed "$root/usr/bin/$2"
  shift 2
done
# The stream that the games' sound client plays: half a second in the
# capture's format (mono, 16-bit, 44100 Hz), no two neighbouring samples
# alike, then 0.3 s of silence. The loopback card can lose a timer tick's
# worth of samples at the end of a drain; the silence takes that loss, and
# the comparison leaves silence at either end aside.
/usr/bin/python3 - "$root/usr/share/journey/game.wav" <<'PY'
import struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", (i * 7919) % 60001 - 30000) for i in range(22050)) + bytes(2 * 13230))
PY
cp -L /lib/ld-linux-armhf.so.3 "$root/lib/ld-linux-armhf.so.3"
# alsa-lib's configuration and the plug-in it may load; ALSA reads both at
# run time.
mkdir -p "$root/usr/share"
cp -r /usr/share/alsa "$root/usr/share/alsa"

# The libretro front end's configuration files that the ROM launch looks up;
# md.cfg is missing on purpose, so its games get the fall-back file.
mkdir -p "$root/usr/lib/libretro/retroarch"
for c in retroarch nes sfc gba a2600 a7800; do
  echo "# $c" >"$root/usr/lib/libretro/retroarch/$c.cfg"
done

(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$out/initramfs.cpio.gz"

# ---- the cards and the PC build's root ------------------------------------
# The PC build runs the same steps on a root made of the same files: the
# resources, /etc/version, the front end's configuration files, and the
# cards' trees, which are written there first and copied into the FAT images
# in their listing order (see make_card.py).
sim=$out/sim-root
rm -rf "$sim"
mkdir -p "$sim"/{data,etc,tmp,dev/input,proc/sys/vm,usr/lib/libretro,usr/local/share/minigui}
cp -r "$root/usr/local/share/minigui/res" "$sim/usr/local/share/minigui/res"
cp -r "$root/usr/lib/libretro/retroarch" "$sim/usr/lib/libretro/retroarch"
cp "$root/etc/version" "$sim/etc/version"
: >"$sim/proc/sys/vm/drop_caches"
for s in start.sh start_sdcard.sh; do printf '#!/bin/sh\nexit 0\n' >"$sim/data/$s"; chmod +x "$sim/data/$s"; done
/usr/bin/python3 "$here/make_card.py" "$out/card.img" "$sim/.card" plain
/usr/bin/python3 "$here/make_card.py" "$out/testcard.img" "$sim/.card-factory" test
/usr/bin/python3 "$here/make_card.py" "$out/bigcard.img" "$sim/.card-big" big "$out/bigcard-exfat.img"
echo "make_machine: kernel $kver, $(du -h "$out/initramfs.cpio.gz" | cut -f1) initramfs, cards and the PC root in $out"
