#!/bin/sh
# The built-in games' script on the emulated console: reports how it was
# called, byte for byte, and returns as a game that ended would: at once, or,
# while /tmp/game-hold exists, once the host removes it (60 s at most).
. /usr/share/journey/report.sh
report start.sh "$@"
n=0
while [ -e /tmp/game-hold ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
