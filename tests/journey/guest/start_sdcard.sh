#!/bin/sh
# The SD-card games' script on the emulated console: reports how it was
# called, byte for byte, and plays as the built-in games' script does.
. /usr/share/journey/report.sh
report start_sdcard.sh "$@"
play_game
