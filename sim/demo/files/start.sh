#!/bin/sh
# Demo stand-in for the console's built-in game script: shows what it was
# given, pretends to play for a second and returns.
echo "start.sh: built-in game $# argument(s): $*"
sleep 1
echo "start.sh: game $1 over"
