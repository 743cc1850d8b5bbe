#!/usr/bin/env bash
# Builds and runs one benchmark program under Wine and prints its figures.
#   bash scripts/bench.sh <name> [arguments]     e.g. bash scripts/bench.sh effects
# <name> is a folder of bench/; its program is bench_<name>.exe, or, for a
# benchmark that drives a browser, the Node.js program bench_<name>.mjs (with
# the page's packages: run 'bash scripts/test-web.sh dist' first). The
# benchmark gets a Wine environment of its own (build/windows/wine-bench),
# apart from the tests' prefix. Set BENCH_BUILD_DIR to use another build tree.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
(($# >= 1)) || { echo "usage: bench.sh <name> [arguments]" >&2; exit 2; }
name=$1
shift
build=${BENCH_BUILD_DIR:-$root/build/windows}

if [[ ! -f $build/CMakeCache.txt ]]; then
  bash scripts/build-third-party.sh
  cmake --preset windows -B "$build"
fi
cmake --build "$build" -j "$(nproc)" --target "bench_$name"

wine_dir="$build/wine-bench"
bash scripts/wine-env.sh setup "$wine_dir" >/dev/null
trap 'bash scripts/wine-env.sh cleanup "$wine_dir" >/dev/null' EXIT
script="$root/bench/$name/bench_$name.mjs"
if [[ -f $script ]]; then
  VEILMARK_WINE_DIR="$wine_dir" VEILMARK_BUILD_DIR="$build" VEILMARK_SOURCE_DIR="$root" node "$script" "$@"
else
  VEILMARK_WINE_DIR="$wine_dir" bash scripts/wine-exec.sh "$build/bin/bench_$name.exe" "$@"
fi
