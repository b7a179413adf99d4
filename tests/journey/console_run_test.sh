#!/usr/bin/env bash
# `./run.sh --console` as a new user runs it: from a fresh clone of this tree
# (with the tree's uncommitted changes), started from another working
# directory, with the script's own relative machine cache. It boots the
# emulated console without a window (--until-menu) and passes once the menu is
# on qemu's display.
#
# usage: console_run_test.sh --build DIR
#
# DIR is the armhf build, which the script takes the console binary from
# (LAUNCHER_CONSOLE_BUILD) so that the clone is not built again. The clone's
# cache starts without busybox, which the machine's maker then fetches with
# apt-get download into that relative cache, as on a first run; the download
# comes from the shared cache (an apt-get on PATH that serves its files), the
# kernel is linked from there. Exit status 77: skipped (no git checkout, or
# no qemu-system-arm).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 --build DIR" >&2; exit 2 ;;
  esac
done
[ -n "$build" ] || { echo "usage: $0 --build DIR" >&2; exit 2; }

skip() { echo "console-run: SKIPPED: $*"; exit 77; }
command -v qemu-system-arm >/dev/null || skip "qemu-system-arm is not installed"
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || skip "$src is not a git checkout"
shared=$(readlink -f "$src/build/journey-cache")
kdeb=$(ls "$shared"/linux-image-*-armmp_*.deb 2>/dev/null | head -1)
bdeb=$(ls "$shared"/busybox-static_*.deb 2>/dev/null | head -1)
[ -n "$kdeb" ] && [ -n "$bdeb" ] || skip "the machine cache $shared has no kernel or busybox yet (the journey test fills it)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/console-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
clone=$tmp/clone
git clone -q "$src" "$clone" || { echo "console-run: FAILED: git clone"; exit 1; }
git -C "$src" diff HEAD --binary | git -C "$clone" apply --allow-empty - ||
  { echo "console-run: FAILED: the tree's changes do not apply to the clone"; exit 1; }
git -C "$src" ls-files --others --exclude-standard -z | (cd "$src" && xargs -0r cp --parents -t "$clone")

cache=$clone/build/journey-cache
mkdir -p "$cache"
ln -s "$kdeb" "$cache/"
for d in "$shared"/kernel-"$(basename "$kdeb" .deb)"; do [ -d "$d" ] && ln -s "$d" "$cache/"; done
mkdir -p "$tmp/bin"
cat >"$tmp/bin/apt-get" <<EOF
#!/bin/sh
# apt-get download PKG[:ARCH] from the shared cache into the working directory.
if [ "\$1" = download ]; then
  pkg=\${2%%:*}
  cp "$shared/\$pkg"_*.deb . && exit 0
  echo "E: \$pkg is not in the shared cache" >&2
  exit 100
fi
exec /usr/bin/apt-get "\$@"
EOF
chmod +x "$tmp/bin/apt-get"

cd "$tmp"
PATH=$tmp/bin:$PATH LAUNCHER_CONSOLE_BUILD=$build timeout 600 "$clone/run.sh" --console --until-menu
rc=$?
if [ $rc -ne 0 ]; then
  rm -rf "$build/console-run-failed"
  cp -r "$clone/build/armhf/console" "$build/console-run-failed" 2>/dev/null
  echo "console-run: FAILED: ./run.sh --console --until-menu ended with status $rc (machine and logs kept in $build/console-run-failed)"
  exit 1
fi
ls "$cache"/busybox-static_*.deb >/dev/null 2>&1 ||
  { echo "console-run: FAILED: busybox was not fetched into the clone's relative cache"; exit 1; }
echo "console-run: passed"
