#!/usr/bin/env bash
# Builds ccal, installs it into build/install, then builds and runs the example consumer against
# the installed CMake package, once as it is and once configured for an older language level.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
cmake --install build --prefix "$PWD/build/install" >/dev/null
cmake -S examples -B build/example -DCMAKE_PREFIX_PATH="$PWD/build/install"
cmake --build build/example -j"$jobs"
build/example/ccal_example

# A consumer configured for C++17 still compiles the installed headers as C++20: the package
# carries its language level.
cmake -S examples -B build/example17 -DCMAKE_PREFIX_PATH="$PWD/build/install" -DCMAKE_CXX_STANDARD=17
cmake --build build/example17 -j"$jobs"
build/example17/ccal_example >/dev/null
