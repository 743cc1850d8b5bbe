#!/usr/bin/env bash
# Gives the Wine prefix of scripts/run.sh a font for Chinese text.
#   wine-fonts.sh <wine_dir>
# A fresh prefix's interface fonts (Tahoma, MS Shell Dlg, ...) have no
# Chinese glyphs, and Wine falls back to a Chinese font only under a Chinese
# locale: the tray menu's Chinese items would show as boxes. This links the
# host's Noto Sans CJK (Debian's fonts-noto-cjk) into the prefix's Fonts
# folder and behind those fonts (font linking), once per prefix (stamped).
# Run while the prefix's wineserver is up (after wine-env.sh setup).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-common.sh"
(($# == 1)) || { echo "usage: wine-fonts.sh <wine_dir>" >&2; exit 2; }
wine_dir=$(cd "$1" && pwd)
veilmark_wine_env "$wine_dir"
say() { echo "wine-fonts: $*"; }

file=NotoSansCJK-Regular.ttc
face="Noto Sans CJK SC"
source_file=/usr/share/fonts/opentype/noto/$file
# The fonts whose text falls back to it: the system's interface fonts.
linked=(Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI")
recipe="1 $file $face ${linked[*]}"
stamp="$WINEPREFIX/.veilmark-fonts"

[[ -d $WINEPREFIX ]] || { say "no prefix at $WINEPREFIX"; exit 1; }
if [[ -f $stamp && $(<"$stamp") == "$recipe" ]]; then
  exit 0
fi
if [[ ! -f $source_file ]]; then
  say "no $source_file (Debian's fonts-noto-cjk): Chinese text shows as boxes"
  exit 0
fi
ln -sf "$source_file" "$WINEPREFIX/drive_c/windows/Fonts/$file"
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for font in "${linked[@]}"; do
  timeout 60 wine reg add "$key" /v "$font" /t REG_MULTI_SZ /d "$file,$face" /f \
    </dev/null >>"$wine_dir/logs/fonts.log" 2>&1 || { say "could not link $font; see $wine_dir/logs/fonts.log"; exit 1; }
done
echo "$recipe" >"$stamp"
say "linked $face behind ${linked[*]}"
