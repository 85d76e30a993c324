#!/usr/bin/env bash
# Builds the ccal command-line tool and runs its demo: a synthetic camera with radial distortion,
# 12 views of a 12 x 9 plate with 0.1 px noise, calibrated and compared with the truth. Extra
# arguments go to `ccal demo` (for example --cameras 2, --plot demo.svg).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs" --target ccal_tool
build/tools/ccal demo "$@"
