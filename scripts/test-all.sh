#!/usr/bin/env bash
# Builds everything and runs every test: the host build (portable libraries
# with ASan/UBSan), then the Windows build with its tests under Wine.
# Run as root on a fresh Debian 12 machine, or as any user once set up.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=$(nproc)
# Wine tests mostly wait (process starts, windows, pipes): run more at once.
wine_jobs=$(( jobs < 4 ? 4 : jobs ))
logs="$root/build/test-all"
t_all=$(date +%s)
declare -a timings=()

phase() { # name command...
  local name=$1
  shift
  local t0
  t0=$(date +%s)
  echo
  echo "=== $name"
  "$@"
  local took=$(( $(date +%s) - t0 ))
  timings+=("$(printf '%-28s %4d s' "$name" "$took")")
  echo "=== $name: done in $took s"
}

print_timings() {
  echo
  echo "=== timings"
  ((${#timings[@]})) && printf '  %s\n' "${timings[@]}"
  printf '  %-28s %4d s\n' "total" $(( $(date +%s) - t_all ))
}

failed_presets=()

# Adds a finished ctest run to the totals; a failed run is reported and
# remembered, and test-all ends with an error after every run has finished.
tally_ctest() { # preset exit-code
  local preset=$1 rc=$2
  local out="$logs/ctest-$preset.log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed_total=$(( failed_total + BASH_REMATCH[1] ))
    passed_total=$(( passed_total + BASH_REMATCH[2] - BASH_REMATCH[1] ))
  fi
  if ((rc != 0)); then
    echo "test-all: ctest --preset $preset failed (exit code $rc)" >&2
    failed_presets+=("$preset")
    if [[ $preset == windows ]]; then
      for f in "$root"/build/windows/wine/logs/*.log; do
        [[ -f $f ]] || continue
        echo "--- $f (last lines)" >&2
        tail -n 20 "$f" >&2
      done
    fi
  fi
}

# A test that fails is run once more (and reported as it ran); the output
# keeps both runs, so an intermittent failure stays visible.
run_ctest() { # preset jobs [ctest arguments...]
  local preset=$1 n=$2
  shift 2
  set +e
  ctest --preset "$preset" -j "$n" --repeat until-pass:2 "$@" 2>&1 | tee "$logs/ctest-$preset.log"
  local rc=${PIPESTATUS[0]}
  set -e
  tally_ctest "$preset" "$rc"
}

end_if_failed() {
  if ((${#failed_presets[@]})); then
    print_timings
    echo "tests: $passed_total passed, $failed_total failed (failed: ${failed_presets[*]})"
    exit 1
  fi
}

# The host tests (mostly the page's browser tests, which wait on Chromium)
# run in the background while the Windows tests (which wait on Wine) run:
# both phases mostly wait, and the builds before them have the cores alone.
host_tests_pid=
host_tests_start=0
start_host_tests() {
  host_tests_start=$(date +%s)
  echo
  echo "=== host: tests (in the background; output in $logs/ctest-host.log)"
  (
    set +e
    ctest --preset host -j "$jobs" --repeat until-pass:2 > "$logs/ctest-host.log" 2>&1
    echo $? > "$logs/ctest-host.rc"
  ) &
  host_tests_pid=$!
}
finish_host_tests() {
  wait "$host_tests_pid" || true
  echo
  echo "=== host: tests"
  cat "$logs/ctest-host.log"
  local took=$(( $(date +%s) - host_tests_start ))
  timings+=("$(printf '%-28s %4d s' "host: tests (background)" "$took")")
  tally_ctest host "$(cat "$logs/ctest-host.rc" 2>/dev/null || echo 1)"
}

passed_total=0
failed_total=0
mkdir -p "$logs"

if [[ $(id -u) -eq 0 ]]; then
  phase "setup (Debian packages)" bash scripts/setup-debian.sh
else
  echo "test-all: not root; skipping scripts/setup-debian.sh (packages must be installed)"
fi
phase "third-party (mingw libs)" bash scripts/build-third-party.sh

# The settings page first: the configure step embeds apps/config/web/dist
# in veilmark-config.exe (a placeholder page without Node.js).
phase "settings page: build" bash scripts/test-web.sh dist

phase "host: configure" cmake --preset host
phase "host: build" cmake --build --preset host -j "$jobs"

phase "windows: configure" cmake --preset windows
phase "windows: build" cmake --build --preset windows -j "$jobs"
echo
echo "The Windows tests run under $(wine --version 2>/dev/null || echo Wine) on Xvfb," \
     "prefix build/windows/wine/prefix (see scripts/wine-env.sh)."
start_host_tests
# The page's own tests (Vitest, browser) run with the host tests; the
# windows preset runs it only against the real programs (config_web_e2e).
phase "windows: tests under Wine" run_ctest windows "$wine_jobs"
finish_host_tests
end_if_failed

print_timings
echo "The Windows tests ran as Windows x64 executables under $(wine --version 2>/dev/null || echo Wine) with Xvfb."
echo "tests: $passed_total passed, $failed_total failed"
