#!/usr/bin/env bash
# Makes icons/icon.ico (the programs' icon, embedded in both executables)
# from the settings page's logo. The icon is committed; run this only after
# the logo changes. Needs Debian's librsvg2-bin and icoutils.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
logo="$root/apps/config/web/public/logo.svg"
out="$root/icons/icon.ico"
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "make-icon: $tool not found (apt-get install librsvg2-bin icoutils)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=()
for size in 16 20 24 32 40 48 64; do
  rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$logo"
  small+=("$work/$size.png")
done
rsvg-convert -w 256 -h 256 -o "$work/256.png" "$logo"
# Small sizes as bitmaps (every Windows version reads them), 256 px as PNG.
icotool -c -o "$out" "${small[@]}" -r "$work/256.png"
echo "make-icon: wrote $out"
