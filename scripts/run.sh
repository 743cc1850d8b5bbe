#!/usr/bin/env bash
# Builds the settings page and the Windows programs and runs Veilmark.exe
# under Wine.
#   bash scripts/run.sh [arguments for Veilmark.exe, e.g. smoke 3000]
# The page is built as the release builds it (scripts/test-web.sh dist --required,
# Node.js 20.19 or newer), and again only when its sources changed since; a
# page that cannot be built stops the run.
#
# Uses $DISPLAY when set, otherwise starts an Xvfb of its own. The Wine
# prefix lives in build/windows/wine-run (apart from the tests' prefix).
# On the user's display the prefix stays up when the run ends, with the
# programs the user started in it, and the next run reuses it: the run ends
# only what it started (Veilmark.exe, veilmark-config.exe and the page's
# Chromium). With an Xvfb of its own, the end of the run ends that display
# and everything in the prefix.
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
say() { echo "run: $*"; }

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/setup-debian.sh
fi
bash scripts/build-third-party.sh

# The settings page, unless the built one is current: a stamp holds a hash
# of the page's sources and of the Node.js that built it.
web=apps/config/web
page_stamp="$root/build/windows/page-built.stamp"
page_hash() {
  {
    node --version 2>/dev/null || echo "no node"
    (cd "$web" && find . \( -path ./node_modules -o -path ./dist -o -path ./tests \) -prune -o -type f -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -d' ' -f1
}
hash=$(page_hash)
if [[ -f $web/dist/index.html && -f $page_stamp && $(<"$page_stamp") == "$hash" ]]; then
  say "the settings page is current ($web/dist)"
else
  say "building the settings page (about a minute)"
  rm -f "$page_stamp"
  if ! bash scripts/test-web.sh dist --required; then
    say "the settings page could not be built, so Veilmark is not started." >&2
    say "It needs Node.js 20.19 or newer with npm (README.md, \"Building\"); see the lines above." >&2
    exit 1
  fi
  mkdir -p "$(dirname "$page_stamp")"
  echo "$hash" >"$page_stamp"
fi

cmake --preset windows
cmake --build --preset windows -j "$(nproc)" --target veilmark_core_app veilmark_config_app limited_launch pipe_send

wine_dir="$root/build/windows/wine-run"
bin="$root/build/windows/bin"
if [[ -n ${DISPLAY:-} ]]; then
  own_display=
  bash scripts/wine-env.sh setup "$wine_dir" --display "$DISPLAY" --reuse
else
  own_display=1
  bash scripts/wine-env.sh setup "$wine_dir"
fi
bash scripts/wine-fonts.sh "$wine_dir"

# The page's Chromium: its process id is in the profile's lock, a symbolic
# link to "<host>-<pid>". Only a Chromium of this profile is ended.
end_chromium() {
  local profile="$wine_dir/chromium-profile" target pid
  target=$(readlink "$profile/SingletonLock" 2>/dev/null) || return 0
  pid=${target##*-}
  [[ $pid =~ ^[0-9]+$ && -r /proc/$pid/cmdline ]] || return 0
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--user-data-dir=$profile" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# Veilmark's own programs in the prefix, by image name.
end_programs() {
  local image
  for image in Veilmark.exe veilmark-config.exe; do
    VEILMARK_WINE_DIR="$wine_dir" timeout 30 bash scripts/wine-exec.sh taskkill /f /im "$image" >/dev/null 2>&1 || true
  done
}

launcher=
finish() {
  trap - EXIT INT TERM
  if [[ -n $launcher ]] && kill -0 "$launcher" 2>/dev/null; then
    # Asked to stop while Veilmark.exe runs: let it quit as from its tray
    # menu (which brings hidden windows back) before anything is ended.
    say "asking Veilmark.exe to quit"
    bash scripts/send-core.sh quit >/dev/null 2>&1 || true
    for _ in $(seq 100); do
      kill -0 "$launcher" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if [[ -n $own_display ]]; then
    end_chromium
    say "ending the run's own display and everything in its prefix"
    bash scripts/wine-env.sh cleanup "$wine_dir" >/dev/null
  else
    end_programs
    end_chromium
    if [[ -n $launcher ]]; then
      kill -- "-$launcher" 2>/dev/null || true
    fi
    say "the prefix stays up with the programs started in it; end it with: bash scripts/wine-env.sh cleanup build/windows/wine-run"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

export PATH="$root/scripts/run-browser:$PATH"
say "Veilmark.exe $* (under $(wine --version 2>/dev/null), display $(<"$wine_dir/display"))"
# In a session of its own, so that Ctrl+C reaches this script, which asks
# Veilmark.exe to quit, instead of ending it in the middle of its work.
VEILMARK_WINE_DIR="$wine_dir" setsid bash scripts/wine-exec.sh "$bin/limited_launch.exe" "Z:${bin//\//\\}\\Veilmark.exe" "$@" </dev/null &
launcher=$!
set +e
wait "$launcher"
rc=$?
set -e
launcher=
say "Veilmark.exe exited with $rc"
exit "$rc"
