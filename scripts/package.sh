#!/usr/bin/env bash
# Makes the release archive dist/Veilmark-<version>-windows-x64.zip: the two
# programs (optimised, their debug information left beside the build in
# *.debug files) and the read-me for Windows users.
#   bash scripts/package.sh                      set up, build, pack
#   bash scripts/package.sh --from-build <dir>   pack what <dir>/bin holds
#   ... [--out <dir>]                            write the archive there
# The archive's bytes depend only on the commit: entries in a fixed order,
# each dated the commit's time (SOURCE_DATE_EPOCH when set).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=""
out="$root/dist"
while (($#)); do
  case $1 in
    --from-build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: package.sh [--from-build <build dir>] [--out <dir>]" >&2; exit 2 ;;
  esac
done

if [[ -z $build ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    bash scripts/setup-debian.sh
  fi
  bash scripts/build-third-party.sh
  if ! bash scripts/test-web.sh dist --required; then
    echo "package: the settings page was not built (Node.js 20.19 or newer is needed)" >&2
    exit 1
  fi
  cmake --preset windows
  cmake --build --preset windows -j "$(nproc)" --target veilmark_core_app veilmark_config_app
  build="$root/build/windows"
fi

version=$(sed -n 's/^project(Veilmark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
for program in Veilmark.exe veilmark-config.exe; do
  [[ -f $build/bin/$program ]] || { echo "package: $build/bin/$program is missing" >&2; exit 1; }
done

mtime=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
mkdir -p "$out"
archive="$out/Veilmark-$version-windows-x64.zip"
rm -f "$archive"
python3 "$root/packaging/make_zip.py" "$archive" "$mtime" \
  "Veilmark.exe=$build/bin/Veilmark.exe" \
  "veilmark-config.exe=$build/bin/veilmark-config.exe" \
  "README.txt=$root/packaging/README.txt"
echo "package: $archive ($(stat -c %s "$archive") bytes)"
