#!/usr/bin/env bash
# Packs the build's Debian package with cpack, as `cpack --preset` does, and
# holds it to what it must be: lintian without errors or warnings, and the
# files that the console (or the designer's PC) needs in their places, no
# hardening tag at any level, and (console) hardening-check passing on the
# binary.
#
# usage: check_package.sh BUILD_DIR console|sim
# Exit status 77: lintian or dpkg-shlibdeps is not installed (./setup.sh).
set -uo pipefail
build=$1 kind=$2
for t in lintian dpkg-shlibdeps dpkg-deb; do
  command -v "$t" >/dev/null || { echo "package: SKIPPED: $t is not installed"; exit 77; }
done
out=$build/package-test
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log"; echo "package: cpack failed"; exit 1; }
deb=$(ls "$out"/*.deb)
echo "package: $deb"
status=0
lintian --fail-on error,warning "$deb" || { echo "package: lintian reports errors or warnings"; status=1; }
# The hardening tags are informational: any of them fails here.
hardening=$(lintian -I "$deb" 2>/dev/null | grep -E ': hardening-' || true)
[ -z "$hardening" ] || { echo "package: lintian's hardening tags:"; echo "$hardening"; status=1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
depends=$(dpkg-deb -f "$deb" Depends)
want_files=() want_depends=()
if [ "$kind" = console ]; then
  want_files=(./usr/bin/launcher ./usr/local/share/minigui/res/images/background.jpg
    ./usr/local/share/minigui/res/font/18x32.png ./usr/local/share/minigui/res/music/menu_change.wav
    ./lib/systemd/system/launcher.service ./etc/init.d/launcher ./etc/default/launcher
    ./usr/share/launcher/inittab ./usr/share/doc/launcher/copyright ./usr/share/doc/launcher/OFL-1.1)
  want_depends=(libdrm2 libasound2 libpng16-16 libjpeg62-turbo libc6)
  # The start-up files name the installed binary, not the build's prefix.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/launcher.service | grep -qx 'ExecStart=/usr/bin/launcher' ||
    { echo "package: the unit does not start /usr/bin/launcher"; status=1; }
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/launcher/inittab | grep -qx 'tty1::respawn:/etc/init.d/launcher run' ||
    { echo "package: the inittab line is not init's respawn of /etc/init.d/launcher run"; status=1; }
  # The unit ends every process of its control group, the games that the
  # launcher started among them, whenever the launcher ends.
  unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/launcher.service)
  kill_mode=$(sed -n '/^\[Service\]/,/^\[/s/^KillMode=//p' <<<"$unit")
  [ "$kill_mode" = control-group ] || { echo "package: the unit's KillMode is '$kill_mode', not control-group"; status=1; }
  # systemd's own reading of it (any complaint fails), with a binary that
  # exists here in place of the console's.
  if command -v systemd-analyze >/dev/null; then
    unit_dir=$(mktemp -d)
    sed 's#^ExecStart=.*#ExecStart=/bin/true#' <<<"$unit" >"$unit_dir/launcher.service"
    said=$(systemd-analyze verify --man=no "$unit_dir/launcher.service" 2>&1) && [ -z "$said" ] ||
      { echo "package: systemd-analyze verify on the unit: $said"; status=1; }
    rm -rf "$unit_dir"
  fi
  # Control flow protection (-fcf-protection, -mbranch-protection) exists for
  # x86 and 64-bit ARM only, not for the console's 32-bit ARM.
  if command -v hardening-check >/dev/null; then
    bin=$out/unpacked
    dpkg-deb -x "$deb" "$bin"
    nocf=()
    [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || nocf=(--nocfprotection)
    hardening-check "${nocf[@]}" "$bin/usr/bin/launcher" || { echo "package: hardening-check fails on the binary"; status=1; }
  else
    echo "package: hardening-check is not installed (devscripts, ./setup.sh): the binary's hardening is not checked"
  fi
else
  want_files=(./usr/bin/launcher-sim ./usr/share/launcher-sim/demo-root/.launcher-sim-root
    ./usr/share/launcher-sim/demo-root/usr/local/share/minigui/res/images/background.jpg
    ./usr/share/doc/launcher-sim/copyright ./usr/share/doc/launcher-sim/OFL-1.1)
  want_depends=(libsdl2-2.0-0 libasound2 libpng16-16)
fi
# A plain install (no component named) installs this build's own side only.
DESTDIR=$out/plain-install cmake --install "$build" >"$out/plain-install.log" 2>&1 ||
  { cat "$out/plain-install.log"; echo "package: cmake --install failed"; status=1; }
if [ "$kind" = console ]; then
  wrong=$(cd "$out/plain-install" && find . -path '*launcher-sim*' | head -3)
else
  wrong=$(cd "$out/plain-install" && find . -path ./etc -o -name launcher -path '*/bin/*' | head -3)
fi
[ -z "$wrong" ] || { echo "package: a plain cmake --install installs the other build's files:"; echo "$wrong"; status=1; }
for f in "${want_files[@]}"; do
  grep -qxF "$f" <<<"$files" || { echo "package: $f is missing"; status=1; }
done
for d in "${want_depends[@]}"; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || { echo "package: Depends lacks $d: $depends"; status=1; }
done
[ $status -eq 0 ] && echo "package: $(basename "$deb") passed"
exit $status
