#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Veilmark needs.
# Run as root on a fresh machine. Idempotent: when every package is present it
# returns at once without touching apt.
set -euo pipefail

packages=(
  # host build (portable libraries and their tests)
  cmake make g++ pkg-config libre2-dev libbrotli-dev googletest
  # Windows build
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  # RE2 and Brotli for mingw are built from Debian's source packages;
  # cpp-httplib's header is patched (scripts/patches)
  dpkg-dev patch unicode-data python3 python3-six perl brotli
  # running the Windows tests and programs
  wine wine64 xvfb xauth
  # real X keyboard input for the keyboard-hook test
  xdotool
  # the settings page's browser tests
  chromium fonts-noto-cjk
)
# The settings page's build: Debian's Node.js only where none is installed
# (the page needs Node.js 20.19 or newer; scripts/test-web.sh checks).
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

# One dpkg-query for all: packages it has never heard of print nothing.
declare -A status=()
while read -r pkg state; do
  status[$pkg]=$state
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for pkg in "${packages[@]}"; do
  [[ "${status[$pkg]:-}" == "installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "setup-debian: all packages present"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup-debian: missing packages: ${missing[*]}" >&2
  echo "setup-debian: run this script as root to install them" >&2
  exit 1
fi

echo "setup-debian: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
