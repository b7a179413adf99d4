#!/usr/bin/env bash
# Installs every Debian package that the builds, the tests, the resource tools
# and the emulated-console journeys need. Idempotent: when everything is there
# it prints nothing and touches nothing.
set -euo pipefail

host_pkgs=(
  g++ cmake ninja-build pkg-config git file
  libdrm-dev libpng-dev libjpeg62-turbo-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev libsdl2-dev
  python3 python3-pil fonts-dejavu-core console-setup-linux
  xvfb xdotool imagemagick x11-utils
  util-linux iproute2 valgrind
  clang libclang-rt-14-dev llvm
  crossbuild-essential-armhf qemu-user-static
  qemu-system-arm qemu-system-gui dosfstools mtools exfatprogs cpio kmod
  dpkg-dev lintian devscripts
)
armhf_pkgs=(
  libc6:armhf libstdc++6:armhf
  libdrm-dev:armhf libpng-dev:armhf libjpeg62-turbo-dev:armhf
  libasound2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
  libpixman-1-dev:armhf
)

missing=()
for p in "${host_pkgs[@]}" "${armhf_pkgs[@]}"; do
  dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
