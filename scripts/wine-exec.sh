#!/usr/bin/env bash
# Runs a Windows executable under Wine in the build tree's Wine environment;
# used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test through it.
#   wine-exec.sh <program.exe> [args...]
# The exit code is the program's. The environment (prefix, Xvfb display) is
# set up by the wine_env_setup test (scripts/wine-env.sh); VEILMARK_WINE_DIR
# names it, otherwise it is <build>/wine of the build tree holding the exe.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-common.sh"

if (($# < 1)); then
  echo "usage: wine-exec.sh <program.exe> [args...]" >&2
  exit 2
fi

wine_dir=${VEILMARK_WINE_DIR:-}
if [[ -z $wine_dir ]]; then
  wine_dir=$(veilmark_find_wine_dir "$1") || {
    echo "wine-exec: $1 is not inside a build tree; set VEILMARK_WINE_DIR" >&2
    exit 2
  }
fi
veilmark_wine_env "$wine_dir"
if [[ ! -d $WINEPREFIX ]]; then
  echo "wine-exec: no Wine prefix at $WINEPREFIX (run the wine_env_setup test or scripts/wine-env.sh setup $wine_dir)" >&2
  exit 2
fi
exec wine "$@"
