# report NAME ARGS...: one record per call under /tmp/launches/N: the
# script's name, the argument count and each argument in a file of its own,
# and the shell's descriptors (fd-links: their targets, fd-flags: their open
# flags), each listed by a program of its own while the shell opens nothing.
report() {
  name=$1
  shift
  mkdir -p /tmp/launches
  n=$(ls /tmp/launches | wc -l)
  d=/tmp/launches/$n
  mkdir "$d"
  echo "$name" >"$d/script"
  echo "$#" >"$d/argc"
  i=0
  for a in "$@"; do
    i=$((i + 1))
    printf '%s' "$a" >"$d/arg$i"
  done
  ls -l /proc/$$/fd >"$d/fd-links"
  grep -H '^flags' /proc/$$/fdinfo/* >"$d/fd-flags" 2>/dev/null
  echo "journey: $name called with $# arguments (record $n)" >/dev/console
}

# play_game: the game the host wrote to /tmp/game, if any, then the wait
# while /tmp/game-hold exists (60 s at most).
play_game() {
    if [ -r /tmp/game ]; then
        . /tmp/game
    fi
    n=0
    while [ -e /tmp/game-hold ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
}
