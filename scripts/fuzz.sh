#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in build-fuzz/ and runs each one for the
# given number of seconds (default 30), one after another, starting from its committed seed
# corpus; what a run adds to the corpus stays in build-fuzz/corpus/<name>. A crash, a leak, a
# timeout or a contract violation fails the script and leaves the input that caused it in
# build-fuzz/artifacts/<name>/. Usage: scripts/fuzz.sh [seconds] [harness...]; 0 seconds replays
# each harness's corpus once without mutating it (what CI does for the slow perspective harness,
# whose mutated inputs can take a minute each under the instrumentation).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
harnesses=("$@")
if [[ ${#harnesses[@]} -eq 0 ]]; then
  harnesses=(archive_loaders json_readers calibrate_planar calibrate_perspective)
fi
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCCAL_BUILD_FUZZERS=ON -DCCAL_BUILD_BENCH=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1
for h in "${harnesses[@]}"; do
  # The perspective calibrations run many solver iterations, which the instrumentation slows
  # down by a factor of 50 or so: their time limit is the instrumented one.
  timeout=10
  [[ $h == calibrate_perspective ]] && timeout=60
  rm -rf "build-fuzz/artifacts/$h"
  mkdir -p "build-fuzz/corpus/$h" "build-fuzz/artifacts/$h"
  if [[ $seconds == 0 ]]; then
    echo "fuzz: $h, its corpus replayed"
    length=(-runs=0)
  else
    echo "fuzz: $h for ${seconds}s"
    length=(-max_total_time="$seconds")
  fi
  build-fuzz/fuzz/"fuzz_$h" "${length[@]}" -timeout="$timeout" -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="fuzz/$h.dict" -artifact_prefix="build-fuzz/artifacts/$h/" \
    "build-fuzz/corpus/$h" "fuzz/corpus/$h" 2>&1 | grep -E "stat::number_of_executed_units|Done|ERROR|SUMMARY|violation" || true
  # Slow units are reported, not failures (the limit above is the failure).
  failures=$(ls "build-fuzz/artifacts/$h/" | grep -v '^slow-unit-' || true)
  if [[ -n $failures ]]; then
    echo "fuzz: $h found a failure: $failures" >&2
    exit 1
  fi
done
