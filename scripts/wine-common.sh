# Shared by wine-exec.sh and wine-env.sh (sourced, not run).
# A "wine dir" holds one Wine environment of a build tree:
#   prefix/       the WINEPREFIX
#   display       the X display (":N") of the Xvfb started for it
#   xvfb.pid      that Xvfb's pid
#   logs/         output of Xvfb, wineserver and the set-up steps

veilmark_wine_env() { # wine_dir
  local dir=$1
  export WINEPREFIX="$dir/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
  if [[ -s "$dir/display" ]]; then
    DISPLAY=$(<"$dir/display")
    export DISPLAY
  fi
}

# The wine dir of the build tree that holds the given file: the nearest
# folder above it with a CMakeCache.txt, plus /wine.
veilmark_find_wine_dir() { # path
  local d
  d=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || return 1
  while [[ $d != / ]]; do
    if [[ -f "$d/CMakeCache.txt" ]]; then
      echo "$d/wine"
      return 0
    fi
    d=$(dirname "$d")
  done
  return 1
}
