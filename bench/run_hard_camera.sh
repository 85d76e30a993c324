#!/usr/bin/env bash
# Builds and runs the hard-camera benchmark, one process per group of sections (each process is
# single-threaded), and collects the tables in one Markdown file.
#
# Usage: bench/run_hard_camera.sh [--quick] [--rig8] [--big] [--serial] [build-dir]
#   --quick   fewer models and cases (a few minutes)
#   --rig8    adds the 8-camera, 100-view rig (minutes today)
#   --big     adds 1000 views to the scale section (tens of minutes and gigabytes today)
#   --serial  runs the groups one after the other (steadier times on a busy machine)
set -euo pipefail

quick=""
rig8=0
big=""
serial=0
build=build
for arg in "$@"; do
    case "$arg" in
        --quick) quick="--quick" ;;
        --rig8) rig8=1 ;;
        --big) big="--big" ;;
        --serial) serial=1 ;;
        -*) echo "unknown option $arg" >&2; exit 2 ;;
        *) build="$arg" ;;
    esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/$build" -j6 --target bench_hard_camera_bench >/dev/null
exe="$root/$build/bench/bench_hard_camera_bench"
out="$(mktemp -d)"

groups=("multicam" "rig,single,zrotation" "bias" "scale")
[ "$rig8" = 1 ] && groups+=("rig8")
pids=()
for i in "${!groups[@]}"; do
    args=(--sections="${groups[$i]}" $quick)
    [ "${groups[$i]}" = scale ] && [ -n "$big" ] && args+=("$big")
    [ "${groups[$i]}" = rig8 ] && args=(--sections=none --rig8)
    if [ "$serial" = 1 ]; then
        "$exe" "${args[@]}" >"$out/$i.md" 2>"$out/$i.log"
    else
        "$exe" "${args[@]}" >"$out/$i.md" 2>"$out/$i.log" &
        pids+=($!)
    fi
done
for pid in "${pids[@]+"${pids[@]}"}"; do
    wait "$pid"
done

result="$root/$build/hard_camera_tables.md"
cat "$out"/*.md >"$result"
rm -rf "$out"
echo "tables written to $result"
