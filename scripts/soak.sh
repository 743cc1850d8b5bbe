#!/usr/bin/env bash
# Builds and runs the soak of Veilmark.exe (bench/soak) under Wine: random
# sequences of hides, shows, releases, reloads, kills and ends of the
# session beside helper programs, with invariants checked all along.
#   bash scripts/soak.sh [--seed <n>] [--minutes <m>] [--sequences <n>] [--steps <n>]
#                        [--replay "<steps>"] [--keep]
#   e.g. bash scripts/soak.sh --minutes 30
# The soak gets a Wine environment of its own (<build>/wine-soak), apart
# from the tests' prefix, and keeps the program folder of a failing
# sequence under <build>/soak-runs. Set SOAK_BUILD_DIR to use another
# build tree than build/windows, and SOAK_JOBS for the build's job count
# (default: every processor). The test command never runs it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${SOAK_BUILD_DIR:-$root/build/windows}

if [[ ! -f $build/CMakeCache.txt ]]; then
  bash scripts/build-third-party.sh
  cmake --preset windows -B "$build"
fi
# The soak's target depends on Veilmark.exe, busy_window_helper and settings_standin.
cmake --build "$build" -j "${SOAK_JOBS:-$(nproc)}" --target soak

wine_dir="$build/wine-soak"
bash scripts/wine-env.sh setup "$wine_dir" >/dev/null
trap 'bash scripts/wine-env.sh cleanup "$wine_dir" >/dev/null' EXIT
status=0
# Wine's note from a process killed in the middle of a call to its server
# (core, at each kill) says nothing about the soak: left out.
VEILMARK_WINE_DIR="$wine_dir" bash scripts/wine-exec.sh "$build/bin/soak.exe" "$@" \
  2> >(grep -v --line-buffered -E '^wine client error:[0-9a-f]+: write: Bad file descriptor$' >&2) || status=$?
exit "$status"
