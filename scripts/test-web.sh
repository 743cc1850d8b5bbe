#!/usr/bin/env bash
# The settings page (apps/config/web): its build and its tests.
#   test-web.sh dist [--required]
#       npm ci and the page build in the source tree: apps/config/web/dist,
#       which the settings program embeds. Without a usable Node.js it says so
#       and leaves dist alone (the program then embeds a placeholder page);
#       with --required (the release, run.sh) that is a failure, and the
#       former dist is removed.
#   test-web.sh unit <work_dir>
#       Copies the page's sources into work_dir, then npm ci, type check and
#       build there, and the Vitest tests.
#   test-web.sh packages <work_dir>
#       Copies the page's sources into work_dir and runs npm ci there: what
#       `e2e` needs, for a build tree that runs only the end-to-end tests
#       (the windows preset; the host preset runs `unit` and `browser`).
#   test-web.sh browser <work_dir> [screenshot_dir]
#       The page in headless Chromium against a fake settings server (no
#       Wine): the page that `unit` built in work_dir, with its packages.
#       Screenshots go to screenshot_dir (default work_dir/screenshots).
#   test-web.sh e2e <work_dir>
#       The end-to-end tests (node:test, playwright-core, Debian's Chromium)
#       against veilmark-config.exe under Wine, with the packages that `unit`
#       or `packages` installed in work_dir. Needs VEILMARK_CONFIG_EXE, VEILMARK_PAGE_DIR
#       and the Wine environment (VEILMARK_WINE_DIR).
#   test-web.sh [all]
#       dist, unit and browser in build/web-test, and e2e when build/windows holds the
#       program: what a developer runs by hand.
# Exit code 77: skipped (no usable Node.js or Chromium, or the program
# embeds the placeholder page).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
web="$root/apps/config/web"
skip=77
. "$root/scripts/node-version.sh"
# Browser test files run at once (at most one a core).
browser_jobs=4

say() { echo "test-web: $*"; }

# Runs a step and says how long it took (where the time of a slow run
# went); a failure ends the script as before, after its start was said.
timed() { # what command...
  local what=$1 start=$SECONDS
  shift
  say "$what"
  "$@"
  say "$what: $((SECONDS - start)) s"
}

in_dir() { # dir command...
  local dir=$1
  shift
  (cd "$dir" && "$@")
}

node_usable() {
  local problem
  problem=$(node_problem)
  [[ -z $problem ]] || { say "$problem"; return 1; }
}

npm_ci() { # dir
  (cd "$1" && npm ci --no-audit --no-fund --loglevel=error)
}

build_dist() { # [--required]
  if [[ ${1:-} == --required ]]; then
    rm -rf "$web/dist"
    node_usable || { say "the settings page cannot be built: Node.js $min_node_major.$min_node_minor or newer with npm is needed"; return 1; }
  elif ! node_usable; then
    say "the settings program will embed its placeholder page"
    return 0
  fi
  npm_ci "$web"
  (cd "$web" && npm run --silent build)
  [[ -f $web/dist/index.html ]] || { say "the page build wrote no $web/dist/index.html"; return 1; }
}

# A copy of the sources in work_dir/page with its packages, so that the
# tests never race a build of the source tree's dist or node_modules.
copy_and_install() { # work_dir
  local work=$1
  mkdir -p "$work/page"
  (cd "$web" && tar --exclude=./node_modules --exclude=./dist -cf - .) | (cd "$work/page" && rm -rf src tests public && tar -xf -)
  npm_ci "$work/page"
}

packages() { # work_dir
  node_usable || exit $skip
  copy_and_install "$1"
}

unit() { # work_dir
  local work=$1
  node_usable || exit $skip
  timed "npm ci" copy_and_install "$work"
  export VEILMARK_SOURCE_DIR=${VEILMARK_SOURCE_DIR:-$root}
  timed "type check and build" in_dir "$work/page" npm run --silent build
  timed "Vitest" in_dir "$work/page" npx vitest run
}

browser() { # work_dir [screenshot_dir]
  local page="$1/page"
  node_usable || exit $skip
  local chromium=${VEILMARK_CHROMIUM:-/usr/bin/chromium}
  [[ -x $chromium ]] || { say "no Chromium at $chromium"; exit $skip; }
  [[ -d $page/node_modules/playwright-core ]] || { say "no packages in $page (run the unit step first)"; exit 1; }
  [[ -f $page/dist/index.html ]] || { say "no built page in $page/dist (run the unit step first)"; exit 1; }
  fc-list 2>/dev/null | grep -qi 'Noto Sans CJK' || say "no CJK font (fonts-noto-cjk): Chinese shows as boxes in the screenshots"
  export VEILMARK_PAGE_DIST="$page/dist"
  export VEILMARK_SOURCE_DIR=${VEILMARK_SOURCE_DIR:-$root}
  export VEILMARK_SCREENSHOT_DIR="${2:-$1/screenshots}"
  # The test files share nothing (each its own Chromium with a throwaway
  # profile, its fake servers on free ports, screenshots of its own names)
  # and mostly wait, so several run at once.
  local cores
  cores=$(nproc 2>/dev/null || echo 1)
  # --test-force-exit: a file ends once its tests have, even when a failed
  # one left a fake server or a browser behind (its failure is reported;
  # without this the file's process would wait for them until ctest's limit).
  (cd "$page" && node --test --test-force-exit --test-concurrency=$((cores < browser_jobs ? cores : browser_jobs)) tests/browser/)
}

e2e() { # work_dir
  local page="$1/page"
  node_usable || exit $skip
  local chromium=${VEILMARK_CHROMIUM:-/usr/bin/chromium}
  [[ -x $chromium ]] || { say "no Chromium at $chromium"; exit $skip; }
  [[ -d $page/node_modules/playwright-core ]] || { say "no packages in $page (run the unit step first)"; exit 1; }
  [[ -n ${VEILMARK_CONFIG_EXE:-} && -f $VEILMARK_CONFIG_EXE ]] || { say "VEILMARK_CONFIG_EXE names no program"; exit 1; }
  if [[ ! -f ${VEILMARK_PAGE_DIR:-}/index.html ]] || ! grep -q '/assets/' "$VEILMARK_PAGE_DIR/index.html"; then
    say "the program embeds no built page (${VEILMARK_PAGE_DIR:-unset}); run 'test-web.sh dist' before configuring"
    exit $skip
  fi
  export VEILMARK_SOURCE_DIR=${VEILMARK_SOURCE_DIR:-$root}
  # One at a time: the files share one Wine desktop and the program's
  # single-instance mutex.
  (cd "$page" && node --test --test-concurrency=1 tests/e2e/)
}

case ${1:-all} in
  dist) build_dist "${2:-}" ;;
  unit) unit "${2:?work dir}" ;;
  packages) packages "${2:?work dir}" ;;
  browser) browser "${2:?work dir}" "${3:-}" ;;
  e2e) e2e "${2:?work dir}" ;;
  all)
    build_dist
    unit "$root/build/web-test"
    browser "$root/build/web-test"
    exe="$root/build/windows/bin/veilmark-config.exe"
    if [[ -f $exe ]]; then
      VEILMARK_CONFIG_EXE=$exe VEILMARK_PAGE_DIR=$web/dist VEILMARK_WINE_DIR=$root/build/windows/wine e2e "$root/build/web-test"
    else
      say "no $exe: end-to-end tests not run"
    fi
    ;;
  *) echo "usage: test-web.sh dist [--required] | unit <work_dir> | packages <work_dir> | browser <work_dir> [screenshot_dir] | e2e <work_dir> | all" >&2; exit 2 ;;
esac
