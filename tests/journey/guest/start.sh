#!/bin/sh
# The built-in games' script on the emulated console: reports how it was
# called, byte for byte, plays the game that the host wrote to /tmp/game, if
# any (shell commands: real clients of the display, the sound card and the
# gamepad), and returns as a game that ended would: at once, or, while
# /tmp/game-hold exists, once the host removes it (60 s at most).
. /usr/share/journey/report.sh
report start.sh "$@"
play_game
