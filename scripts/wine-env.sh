#!/usr/bin/env bash
# Sets up and tears down the Wine environment that the Windows tests run in.
#   wine-env.sh setup <wine_dir> [--display :N [--reuse]]
#       Stops what an earlier run left behind (Xvfb, wineserver), starts one
#       Xvfb on a free display (unless --display names one to use), creates the
#       prefix once (stamped) and starts a persistent wineserver with Wine's
#       own services already running. --reuse (scripts/run.sh on the user's
#       display): a prefix whose wineserver still runs for that display is
#       kept as it is, with every program in it.
#   wine-env.sh cleanup <wine_dir>
#       Kills every Windows process of the prefix (wineserver -k) and Xvfb.
# ctest runs these as the fixture tests wine_env_setup and wine_env_cleanup.
# The environment belongs to the process that called setup (ctest, run.sh):
# while that process lives, a setup from another one waits for it instead of
# killing its Xvfb and wineserver, and a cleanup from another one leaves it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-common.sh"

# Bump when the prefix settings below change: existing prefixes are rebuilt.
prefix_recipe=1

usage() { echo "usage: wine-env.sh setup|cleanup <wine_dir> [--display :N]" >&2; exit 2; }
(($# >= 2)) || usage
action=$1
mkdir -p "$2"
wine_dir=$(cd "$2" && pwd)
shift 2
use_display=
reuse=
while (($#)); do
  case $1 in
    --display) use_display=${2:?}; shift 2 ;;
    --reuse) reuse=1; shift ;;
    *) usage ;;
  esac
done

logs="$wine_dir/logs"
mkdir -p "$logs"
log() { echo "wine-env: $*"; }
now_ms() { date +%s%3N; }

# "pid starttime" of a live process; fails when there is none.
process_identity() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  local fields
  read -r -a fields <<<"${stat##*) }"
  echo "$1 ${fields[19]}"
}

owner_file="$wine_dir/owner"
owner_alive() { # true when the owner file names a live process other than me
  [[ -f $owner_file ]] || return 1
  local recorded
  recorded=$(<"$owner_file")
  [[ -n $recorded && $recorded != "$me" && $recorded != "$self" ]] || return 1
  [[ $(process_identity "${recorded%% *}" 2>/dev/null) == "$recorded" ]]
}

# A set-up still running (its caller may be gone, e.g. a killed ctest).
setup_file="$wine_dir/setup-running"
setup_running() {
  [[ -f $setup_file ]] || return 1
  local recorded
  recorded=$(<"$setup_file")
  [[ -n $recorded && $recorded != "$self" ]] || return 1
  [[ $(process_identity "${recorded%% *}" 2>/dev/null) == "$recorded" ]]
}

claim_environment() {
  local waited=0 limit=1500
  exec 9>"$wine_dir/owner.lock"
  while :; do
    flock -x 9
    if ! owner_alive && ! setup_running; then
      echo "$me" >"$owner_file"
      echo "$self" >"$setup_file"
      flock -u 9
      break
    fi
    flock -u 9
    if ((waited % 30 == 0)); then
      log "$wine_dir is in use by another run (owner $(cut -d' ' -f1 "$owner_file" 2>/dev/null), set-up $(cut -d' ' -f1 "$setup_file" 2>/dev/null)); waiting"
    fi
    if ((waited >= limit)); then
      log "gave up waiting after $limit s"
      exit 1
    fi
    sleep 2
    waited=$((waited + 2))
  done
  exec 9>&-
}

stop_xvfb() {
  local pid_file="$wine_dir/xvfb.pid"
  if [[ -f $pid_file ]]; then
    local pid
    pid=$(<"$pid_file")
    if [[ $pid =~ ^[0-9]+$ ]] && [[ $(cat "/proc/$pid/comm" 2>/dev/null) == Xvfb ]]; then
      log "stopping Xvfb (pid $pid)"
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pid_file"
  fi
  rm -f "$wine_dir/display"
}

stop_wineserver() {
  [[ -d $WINEPREFIX ]] || return 0
  # Ends every process of this prefix (tests' leftovers included) and the
  # persistent server. Harmless when none runs.
  timeout 30 wineserver -k >>"$logs/wineserver.log" 2>&1 || true
  timeout 30 wineserver -w >>"$logs/wineserver.log" 2>&1 || true
}

# The pid of the wineserver that serves this prefix, if one runs: the
# server works in a folder server-<device>-<inode> of the prefix (under a
# temporary folder of Wine's choosing).
prefix_server_pid() {
  [[ -d $WINEPREFIX ]] || return 1
  local dev ino server_dir p cwd
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX")
  server_dir=$(printf 'server-%x-%x' "$dev" "$ino")
  for p in /proc/[0-9]*; do
    [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] || continue
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    [[ ${cwd##*/} == "$server_dir" ]] || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}

prefix_current() {
  local stamp="$WINEPREFIX/.veilmark-prefix"
  [[ -f $stamp && $(<"$stamp") == "$(wine --version 2>/dev/null) recipe $prefix_recipe" ]]
}

# True when the running prefix can be kept for this set-up (--reuse): it is
# current, its wineserver runs, and its programs use the display asked for
# (not an Xvfb of an earlier run).
can_reuse() {
  [[ -n $reuse && -n $use_display ]] || return 1
  [[ ! -f $wine_dir/xvfb.pid ]] || return 1
  prefix_current || return 1
  local pid
  pid=$(prefix_server_pid) || return 1
  if [[ $(cat "$wine_dir/display" 2>/dev/null) != "$use_display" ]]; then
    log "the prefix $WINEPREFIX runs on display $(cat "$wine_dir/display" 2>/dev/null || echo '(unknown)'), not $use_display."
    log "End it first (this ends every program in it): bash scripts/wine-env.sh cleanup $wine_dir"
    rm -f "$setup_file"
    exit 1
  fi
  log "reusing the running prefix (wineserver pid $pid) and the programs in it"
}

start_xvfb() {
  local fd_file="$wine_dir/display.fd"
  : >"$fd_file"
  # -displayfd: Xvfb picks a free display number itself and writes it once it
  # accepts connections, so parallel build trees never race for a number.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$fd_file" </dev/null >>"$logs/xvfb.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$wine_dir/xvfb.pid"
  for _ in $(seq 200); do
    [[ -s $fd_file ]] && break
    kill -0 "$pid" 2>/dev/null || { log "Xvfb exited at start; see $logs/xvfb.log"; tail -n 20 "$logs/xvfb.log" >&2; exit 1; }
    sleep 0.05
  done
  local num
  num=$(tr -dc '0-9' <"$fd_file")
  [[ -n $num ]] || { log "Xvfb gave no display number"; exit 1; }
  rm -f "$fd_file"
  echo ":$num" >"$wine_dir/display"
  log "Xvfb :$num (pid $pid)"
}

create_prefix() {
  local stamp="$WINEPREFIX/.veilmark-prefix"
  local want
  want="$(wine --version 2>/dev/null) recipe $prefix_recipe"
  if prefix_current; then
    log "prefix ready ($WINEPREFIX)"
    return
  fi
  local t0
  t0=$(now_ms)
  log "creating the prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  {
    timeout 300 wineboot -i
    timeout 60 wineserver -w
    # Unmanaged windows: no 2 s stall when hiding or destroying a visible
    # top-level window, and correct maximize/restore states.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
    # No crash dialog: a crashing program exits instead of hanging.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    timeout 60 wineserver -w
  } </dev/null >>"$logs/prefix.log" 2>&1 || { log "prefix creation failed; see $logs/prefix.log"; tail -n 30 "$logs/prefix.log" >&2; exit 1; }
  echo "$want" >"$stamp"
  log "prefix created in $(( $(now_ms) - t0 )) ms"
}

start_wineserver() {
  # Persistent: stays up between tests, so each test starts warm (~50 ms).
  setsid wineserver -p </dev/null >>"$logs/wineserver.log" 2>&1
  warm_up
}

warm_up() {
  # Start Wine's own processes (services.exe, the desktop's explorer.exe, ...)
  # now, with their output going to a log: started by a test they would
  # inherit its stdout/stderr and hold ctest's pipe until the cleanup.
  # Asking for the desktop window starts explorer.exe /desktop.
  timeout 60 wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$logs/warmup.log" 2>&1 || {
    log "warm-up run failed; see $logs/warmup.log"; exit 1; }
}

me=$(process_identity "$PPID") || me="$PPID"
# When the caller exec'd this script (bash -c '...; wine-env.sh cleanup'),
# the owner recorded at setup is this very process.
self=$(process_identity "$$") || self="$$"

case $action in
  setup)
    t0=$(now_ms)
    claim_environment
    veilmark_wine_env "$wine_dir"
    if can_reuse; then
      warm_up
      rm -f "$setup_file"
      log "ready in $(( $(now_ms) - t0 )) ms: WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY"
      exit 0
    fi
    if [[ -n $reuse ]] && prefix_server_pid >/dev/null; then
      log "ending the prefix's wineserver and every program in it (an earlier run's own display, or a prefix to rebuild)"
    fi
    stop_wineserver
    stop_xvfb
    if [[ -n $use_display ]]; then
      echo "$use_display" >"$wine_dir/display"
      log "using display $use_display"
    else
      start_xvfb
    fi
    veilmark_wine_env "$wine_dir"
    create_prefix
    start_wineserver
    rm -f "$setup_file"
    log "ready in $(( $(now_ms) - t0 )) ms: WINEPREFIX=$WINEPREFIX DISPLAY=$DISPLAY"
    ;;
  cleanup)
    if owner_alive; then
      log "left running: it belongs to another test run (pid $(cut -d' ' -f1 "$owner_file"))"
      exit 0
    fi
    veilmark_wine_env "$wine_dir"
    stop_wineserver
    stop_xvfb
    rm -f "$owner_file"
    log "stopped"
    ;;
  *) usage ;;
esac
