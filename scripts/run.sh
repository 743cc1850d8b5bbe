#!/usr/bin/env bash
# Builds the Windows programs and runs Veilmark.exe under Wine.
#   bash scripts/run.sh [arguments for Veilmark.exe, e.g. smoke 3000]
# Uses $DISPLAY when set, otherwise starts an Xvfb of its own. The Wine
# prefix lives in build/windows/wine-run (apart from the tests' prefix).
#
# The settings page opens in the host's Chromium as an app window: Wine has
# no Edge or Chrome, so the settings program hands its address to Wine's
# browser hand-off, which runs scripts/run-browser/xdg-open. Under Wine
# every process starts elevated, and the settings program never serves its
# page elevated (Wine has no shell whose level an elevated core could lend
# it); so Veilmark.exe runs with a limited token here (limited_launch.exe, a
# test helper), and the settings program it starts runs as a user's would.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/setup-debian.sh
fi
bash scripts/build-third-party.sh
cmake --preset windows
cmake --build --preset windows -j "$(nproc)" --target veilmark_core_app veilmark_config_app limited_launch

wine_dir="$root/build/windows/wine-run"
if [[ -n ${DISPLAY:-} ]]; then
  bash scripts/wine-env.sh setup "$wine_dir" --display "$DISPLAY"
else
  bash scripts/wine-env.sh setup "$wine_dir"
fi
trap 'bash scripts/wine-env.sh cleanup "$wine_dir" >/dev/null' EXIT

export PATH="$root/scripts/run-browser:$PATH"
bin="$root/build/windows/bin"
echo "run: Veilmark.exe $* (under $(wine --version 2>/dev/null), display $(<"$wine_dir/display"))"
set +e
VEILMARK_WINE_DIR="$wine_dir" bash scripts/wine-exec.sh "$bin/limited_launch.exe" "Z:${bin//\//\\}\\Veilmark.exe" "$@"
rc=$?
set -e
echo "run: Veilmark.exe exited with $rc"
exit "$rc"
