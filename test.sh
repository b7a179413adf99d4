#!/usr/bin/env bash
# Builds and runs every test, as CI does:
#   default  the PC build (console binary, launcher-sim, all tests)
#   asan     the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the tests labelled "threads" under ThreadSanitizer
#   armhf    the console build for 32-bit ARM, its tests under qemu user-mode,
#            and the journeys on the emulated console (label journey,
#            tests/journey/run_journeys.sh)
#   fuzz     the parsers' harnesses (tests/fuzz) under libFuzzer, each for
#            LAUNCHER_FUZZ_SECONDS (default 30); a finding fails the stage and
#            stays in build/fuzz/fuzz-runs/NAME/findings
# Every stage but fuzz also replays the fuzz corpora (label corpus).
# Ends with the combined count and a non-zero status when anything failed.
set -uo pipefail
cd "$(dirname "$0")"
./setup.sh || { echo "setup failed"; exit 1; }

stages=(${LAUNCHER_TEST_STAGES:-default asan tsan armhf fuzz})
passed=0
failed=0
status=0
report=()

for stage in "${stages[@]}"; do
  echo "=== $stage: configure and build"
  log=build/$stage-ctest.log
  mkdir -p build
  targets=()
  # ThreadSanitizer runs only the tests labelled "threads" and the corpus
  # replays: build just those. (The fuzz preset builds its harnesses alone.)
  [ "$stage" = tsan ] && targets=(--target threads_tests corpus_tests)
  if ! cmake --preset "$stage" >/dev/null || ! cmake --build --preset "$stage" "${targets[@]}"; then
    report+=("$stage: build FAILED")
    status=1
    continue
  fi
  echo "=== $stage: ctest"
  retried=build/$stage/journey/result
  rm -f "$retried"
  ctest --preset "$stage" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
  [ "$rc" -eq 0 ] || status=1
  report+=("$stage: ${line:-no tests ran} (ctest status $rc)")
  # A journey that passed only on its second run says so (run_journeys.sh).
  [ -f "$retried" ] && report+=("$stage: journey $(cat "$retried")")
done

echo
echo "=== summary"
printf '%s\n' "${report[@]}"
echo "$passed passed, $failed failed"
exit $status
