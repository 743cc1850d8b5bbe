#!/usr/bin/env bash
# Sends one pipe command to the Veilmark.exe that scripts/run.sh started and
# prints its reply.
#   bash scripts/send-core.sh <command>     hide, show, toggle, get_status, open_settings, quit
# The helper program pipe_send.exe (built by run.sh) opens the pipe in
# run.sh's Wine environment, writes the command and prints the reply line;
# it waits at most 10 s for the reply, and this script at most 30 s for it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($# == 1)) || { echo "usage: send-core.sh <command>" >&2; exit 2; }
[[ $1 =~ ^[a-z_]+$ ]] || { echo "send-core: a command is lower-case letters and _" >&2; exit 2; }
wine_dir="$root/build/windows/wine-run"
client="$root/build/windows/bin/pipe_send.exe"
[[ -d $wine_dir/prefix ]] || { echo "send-core: no running environment; start bash scripts/run.sh first" >&2; exit 2; }
[[ -f $client ]] || { echo "send-core: $client is missing; bash scripts/run.sh builds it" >&2; exit 2; }
set +e
VEILMARK_WINE_DIR="$wine_dir" timeout 30 bash "$root/scripts/wine-exec.sh" "$client" "$1"
rc=$?
set -e
((rc == 124)) && echo "send-core: no answer within 30 s" >&2
exit "$rc"
