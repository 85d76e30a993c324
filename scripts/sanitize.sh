#!/usr/bin/env bash
# The sanitizer pass: builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the first report stops the run) and with the standard library's
# precondition checks (-D_GLIBCXX_ASSERTIONS), in build-asan/, and runs the whole test suite
# there. clang, not GCC: its AddressSanitizer poisons the stack on the unwind path, where a
# clean-up that outlives its objects shows. Extra arguments go to ctest (e.g. -R Archive).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCCAL_SANITIZE=address,undefined -DCCAL_BUILD_BENCH=OFF -DCCAL_BUILD_PYTHON=OFF
cmake --build build-asan -j"$jobs"
# Leaks count as failures; a stack trace comes with every undefined-behaviour report.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$jobs" "$@"
