#!/usr/bin/env bash
# Sends one pipe command to the Veilmark.exe that scripts/run.sh started.
#   bash scripts/send-core.sh <command>     hide, show, toggle, get_status, open_settings, quit
# The line goes through cmd's echo into the pipe, in run.sh's Wine environment.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($# == 1)) || { echo "usage: send-core.sh <command>" >&2; exit 2; }
[[ $1 =~ ^[a-z_]+$ ]] || { echo "send-core: a command is lower-case letters and _" >&2; exit 2; }
wine_dir="$root/build/windows/wine-run"
[[ -d $wine_dir/prefix ]] || { echo "send-core: no running environment; start bash scripts/run.sh first" >&2; exit 2; }
batch=$(mktemp --suffix=.cmd)
trap 'rm -f "$batch"' EXIT
printf 'echo {"cmd":"%s"}>\\\\.\\pipe\\veilmark\r\n' "$1" > "$batch"
VEILMARK_WINE_DIR="$wine_dir" bash "$root/scripts/wine-exec.sh" cmd /c "Z:${batch//\//\\}" || true
