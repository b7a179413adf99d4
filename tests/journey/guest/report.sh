# report NAME ARGS...: one record per call under /tmp/launches/N: the
# script's name, the argument count and each argument in a file of its own,
# and the script's descriptors ("fds": number, open flags in octal, target).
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
  for f in /proc/$$/fd/*; do
    n=${f##*/}
    echo "$n $(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$n) $(readlink "$f")"
  done >"$d/fds"
  echo "journey: $name called with $# arguments (record $n)" >/dev/console
}
