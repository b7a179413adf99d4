#!/bin/sh
# Demo stand-in for the console's SD-card game script: shows the system index,
# the front end's configuration file and the ROM, pretends to play and returns.
echo "start_sdcard.sh: system index [$1]"
echo "start_sdcard.sh: configuration [$2]"
echo "start_sdcard.sh: ROM [$3]"
if [ -f "$3" ]; then echo "start_sdcard.sh: ROM is there ($(wc -c < "$3") bytes)"; fi
sleep 1
echo "start_sdcard.sh: game over"
