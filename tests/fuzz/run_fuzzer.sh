#!/usr/bin/env bash
# One bounded libFuzzer run of a harness (the fuzz preset's ctest entries):
#   run_fuzzer.sh FUZZER WORKDIR MAX_LEN DICT CORPUS [SEEDS ...]
# New inputs go to WORKDIR/corpus (the committed CORPUS and the SEEDS folders
# are only read); a finding (crash, sanitizer report, leak, time-out, running
# out of memory) stops the run, is kept in WORKDIR/findings and named on the
# last line, and the test fails.
#
# LAUNCHER_FUZZ_SECONDS: how long the run lasts (default 30).
set -uo pipefail

fuzzer=$1 work=$2 max_len=$3 dict=$4
shift 4
seconds=${LAUNCHER_FUZZ_SECONDS:-30}
name=$(basename "$work")

mkdir -p "$work/corpus" "$work/findings"
before=$(ls "$work/findings")

args=(
  -max_total_time="$seconds"
  -max_len="$max_len"
  # One input that takes longer than this is a hang; it is generous for a
  # loaded 2-core machine, where the sanitizers slow everything down.
  -timeout=25
  # The largest buffer a parser may ask for is a picture of 64 MiB of 4-byte
  # pixels; one allocation of more than 256 MiB is a finding, and so is the
  # process holding more than 2 GiB.
  -malloc_limit_mb=256
  -rss_limit_mb=2048
  # The parsers' own lines would drown libFuzzer's; its reports and the
  # sanitizers' still come through.
  -close_fd_mask=3
  -print_final_stats=1
  -artifact_prefix="$work/findings/"
)
[ -n "$dict" ] && args+=(-dict="$dict")

echo "fuzz $name: $seconds s over $work/corpus $*"
# libFuzzer stops by itself after the time given; one that does not (stuck
# outside any one input) is ended and fails.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} timeout -k 10 $((seconds + 120)) \
  "$fuzzer" "${args[@]}" "$work/corpus" "$@"
rc=$?
[ "$rc" -eq 124 ] && echo "fuzz $name: the run did not stop by itself and was ended"

new=$(comm -13 <(printf '%s\n' "$before" | sort) <(ls "$work/findings" | sort) | sed '/^$/d')
if [ "$rc" -ne 0 ] || [ -n "$new" ]; then
  if [ -n "$new" ]; then
    while read -r f; do
      echo "fuzz $name: FINDING kept in $work/findings/$f (rerun: $fuzzer $work/findings/$f)"
    done <<<"$new"
  else
    echo "fuzz $name: FAILED with status $rc and no input kept"
  fi
  exit 1
fi
echo "fuzz $name: nothing found"
