#!/usr/bin/env bash
# Builds ccal, installs it into build/install, then builds and runs the example consumer against
# the installed CMake package.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
cmake --install build --prefix "$PWD/build/install" >/dev/null
cmake -S examples -B build/example -DCMAKE_PREFIX_PATH="$PWD/build/install"
cmake --build build/example -j"$jobs"
build/example/ccal_example
