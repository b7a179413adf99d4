#!/bin/sh
# The SD-card games' script on the emulated console: reports how it was
# called, byte for byte, and returns at once as a game that ended would.
. /usr/share/journey/report.sh
report start_sdcard.sh "$@"
