#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, only those missing
# (clang and its sanitizer and fuzzer runtimes for the hardening passes of .ci/run).
# Optional peers for bench/ (OpenCV) are installed with --with-peers.
set -euo pipefail

packages=(cmake g++ make libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          pybind11-dev python3-dev python3-numpy python3-pytest
          librsvg2-bin  # the tests render the tool's SVG plots to PNG
          clang libclang-rt-14-dev)  # the sanitizer pass and the fuzzers
if [[ "${1:-}" == "--with-peers" ]]; then
  packages+=(libopencv-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
