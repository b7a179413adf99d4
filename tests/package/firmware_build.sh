#!/usr/bin/env bash
# The console built as a firmware build system builds it: two fresh clones of
# this tree (with its uncommitted changes) in two different places, each
# configured with a toolchain file of the integrator's own (no flags of the
# project's), CMAKE_BUILD_TYPE=Release and flags of their own,
# BUILD_TESTING=OFF, every test-only package made unfindable and Python
# unavailable; then built, installed with DESTDIR, checked and packed.
#
#   - the configure and build need only libdrm, libpng, libjpeg, alsa-lib and
#     pkg-config: GTest, benchmark, SDL2 and Python are disabled for
#     find_package, pkg-config sees libdrm's .pc file alone (so pixman-1 and
#     sdl2 cannot be found) and python3 on PATH fails loudly;
#   - `cmake --install` installs the console component only;
#   - the binary uses 64-bit file offsets and time (the C library's 64-bit
#     entry points) and passes hardening-check;
#   - the two .deb files are byte-identical (diffoscope says why when not,
#     where it is installed).
#
# usage: firmware_build.sh
# Exit status 77: skipped (not a git checkout, no cross compiler).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
triplet=arm-linux-gnueabihf
multiarch=/usr/lib/$triplet

skip() { echo "firmware: SKIPPED: $*"; exit 77; }
fail() { echo "firmware: FAILED: $*"; exit 1; }
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "$src is not a git checkout"
for t in $triplet-g++ $triplet-readelf ninja cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$t" >/dev/null || skip "$t is not installed (./setup.sh)"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/firmware.XXXXXX")
keep=
trap '[ -n "$keep" ] || rm -rf "$tmp"' EXIT

# The integrator's toolchain file: compilers, the target's libraries, and a
# pkg-config that sees libdrm alone.
mkdir -p "$tmp/pkgconfig" "$tmp/bin"
ln -s "$multiarch/pkgconfig/libdrm.pc" "$tmp/pkgconfig/"
cat >"$tmp/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER $triplet-gcc)
set(CMAKE_CXX_COMPILER $triplet-g++)
set(CMAKE_LIBRARY_ARCHITECTURE $triplet)
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "$tmp/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
EOF
for p in python3 python; do
  printf '#!/bin/sh\necho "firmware: the build ran %s $*" >&2\nexit 1\n' "$p" >"$tmp/bin/$p"
  chmod +x "$tmp/bin/$p"
done

# build DIR: a clone of the tree in DIR, configured, built and installed into
# DIR/root; its package in DIR/package.
build() {
  local dir=$1 clone=$1/launcher-source
  git clone -q "$src" "$clone" || fail "git clone"
  git -C "$src" diff HEAD --binary | git -C "$clone" apply --allow-empty - || fail "the tree's changes do not apply"
  git -C "$src" ls-files --others --exclude-standard -z | (cd "$src" && xargs -0r cp --parents -t "$clone")
  local disabled=()
  for pkg in GTest benchmark SDL2 Python Python3 PythonInterp; do
    disabled+=(-DCMAKE_DISABLE_FIND_PACKAGE_$pkg=ON)
  done
  if ! PATH=$tmp/bin:$PATH cmake -G Ninja -S "$clone" -B "$clone/_build" -DCMAKE_TOOLCHAIN_FILE="$tmp/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-O2 -pipe" -DCMAKE_CXX_FLAGS="-O2 -pipe" -DBUILD_TESTING=OFF \
    "${disabled[@]}" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log"
    fail "configure with tests off and the test-only packages disabled"
  fi
  if ! PATH=$tmp/bin:$PATH cmake --build "$clone/_build" -j"${LAUNCHER_FIRMWARE_JOBS:-2}" >"$dir/build.log" 2>&1; then
    tail -40 "$dir/build.log"
    fail "build with tests off"
  fi
  DESTDIR=$dir/root cmake --install "$clone/_build" >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; fail "install"; }
  cpack --config "$clone/_build/CPackConfig.cmake" -B "$dir/package" >"$dir/cpack.log" 2>&1 ||
    { cat "$dir/cpack.log"; fail "cpack"; }
}

build "$tmp/a"
build "$tmp/second-place"
echo "firmware: built, installed and packed twice"
status=0

# Only the console component: the binary, its resources and start-up files.
root=$tmp/a/root
bin=$root/usr/local/bin/launcher
[ -x "$bin" ] || { echo "firmware: the install has no usr/local/bin/launcher"; status=1; }
[ -x "$root/etc/init.d/launcher" ] || { echo "firmware: the install has no /etc/init.d/launcher"; status=1; }
other=$(cd "$root" && find . -path '*launcher-sim*' -o -path '*demo-root*' | head -5)
[ -z "$other" ] || { echo "firmware: the install holds the PC build's files:"; echo "$other"; status=1; }
[ ! -e "$tmp/a/launcher-source/_build/sim" ] || { echo "firmware: launcher-sim was configured"; status=1; }

# 64-bit offsets and time, though neither the toolchain file nor the flags
# ask for them: the binary calls the C library's 64-bit entry points.
if [ -x "$bin" ]; then
  syms=$($triplet-readelf --dyn-syms -W "$bin")
  for s in readdir64 __clock_gettime64; do
    grep -qE " $s(@|$)" <<<"$syms" || { echo "firmware: the binary does not call $s"; status=1; }
  done
  if command -v hardening-check >/dev/null; then
    # No control flow protection exists for 32-bit ARM (see check_package.sh).
    hardening-check --nocfprotection "$bin" || { echo "firmware: hardening-check fails"; status=1; }
  else
    echo "firmware: hardening-check is not installed (devscripts): the hardening is not checked"
  fi
fi

# Reproducible: the same package from both places.
deb_a=$(ls "$tmp"/a/package/*.deb) deb_b=$(ls "$tmp"/second-place/package/*.deb)
if cmp -s "$deb_a" "$deb_b"; then
  echo "firmware: $(basename "$deb_a") is the same from both source paths"
else
  echo "firmware: the two packages differ ($deb_a, $deb_b)"
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$deb_a" "$deb_b" | head -80
  else
    diff <(dpkg-deb -c "$deb_a") <(dpkg-deb -c "$deb_b") | head -20
    for d in a second-place; do mkdir -p "$tmp/x-$d" && dpkg-deb -x "$tmp/$d"/package/*.deb "$tmp/x-$d"; done
    diff -r "$tmp/x-a" "$tmp/x-second-place" | head -20
  fi
  status=1
fi
if [ $status -ne 0 ]; then
  keep=1
  echo "firmware: the builds are kept in $tmp"
fi
exit $status
