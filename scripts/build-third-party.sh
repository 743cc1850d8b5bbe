#!/usr/bin/env bash
# Builds the static libraries that the Windows build links and Debian does not
# ship for mingw-w64: RE2 and Brotli's decoder, both from Debian's own source
# packages. Output: build/third-party/mingw/{include,lib}. Also takes the full
# cpp-httplib header from Debian's source package (the -dev package holds
# declarations only) into build/third-party/cpp-httplib/include, for both
# builds, with this project's patches (scripts/patches/cpp-httplib/*.patch,
# in name order) applied. Idempotent: a stamp file records a finished build
# for the source versions and patches in use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/third-party"
prefix="$out/mingw"
work="$out/work"
toolchain="$root/cmake/toolchain-mingw64.cmake"
# Bump when the way the libraries are built changes.
recipe=2
stamp="$prefix/.veilmark-third-party-$recipe"
httplib_dir="$out/cpp-httplib"
httplib_stamp="$httplib_dir/.veilmark-cpp-httplib"
httplib_patches=("$root"/scripts/patches/cpp-httplib/*.patch)
# The patches' content: a changed or added patch makes the header anew.
httplib_patch_sum=$(cat "${httplib_patches[@]}" | sha256sum | cut -d' ' -f1)
jobs=$(nproc)
# Source paths compiled into the libraries (RE2's log lines name their file)
# are kept relative to the work folder, so that the shipped programs do not
# carry the folder they were built in.
path_flags="-ffile-prefix-map=$work/="

libs_ready() {
  [[ -f "$stamp" && -f "$prefix/lib/libre2.a" && -f "$prefix/lib/libbrotlidec.a" \
     && -f "$prefix/lib/libbrotlicommon.a" ]]
}
httplib_ready() {
  [[ -f "$httplib_stamp" && -f "$httplib_dir/include/httplib.h" ]] &&
    grep -qx "patches $httplib_patch_sum" "$httplib_stamp"
}

if libs_ready && httplib_ready; then
  echo "third-party: mingw libraries and cpp-httplib up to date ($out)"
  exit 0
fi

log() { echo "third-party: $*"; }

have_deb_src() {
  apt-get indextargets --format '$(IDENTIFIER) $(CODENAME)' 2>/dev/null |
    grep -q "^Sources $1\$"
}

ensure_deb_src() {
  if have_deb_src bookworm && have_deb_src bookworm-updates; then
    return
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "third-party: no deb-src entries for bookworm; run as root once to add them" >&2
    exit 1
  fi
  # Mirror and key of the existing bookworm entry (deb822 format).
  local uri="http://deb.debian.org/debian"
  local key="/usr/share/keyrings/debian-archive-keyring.gpg"
  local conf=/etc/apt/sources.list.d/debian.sources
  if [[ -f $conf ]]; then
    local parsed
    parsed=$(awk -v RS= '/Suites:[^\n]*bookworm([ \n]|$)/ && /Types:[^\n]*deb/ {
               uri=""; key="";
               n=split($0, lines, "\n");
               for (i = 1; i <= n; i++) {
                 if (lines[i] ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", lines[i]); split(lines[i], u, " "); uri=u[1] }
                 if (lines[i] ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", lines[i]); key=lines[i] }
               }
               if (uri != "") { print uri " " key; exit }
             }' "$conf")
    if [[ -n $parsed ]]; then
      uri=${parsed%% *}
      local k=${parsed#* }
      [[ -n $k && $k != "$parsed" ]] && key=$k
    fi
  fi
  log "adding deb-src for bookworm bookworm-updates ($uri)"
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: bookworm bookworm-updates"
    echo "Components: main"
    [[ -f $key ]] && echo "Signed-By: $key"
  } > /etc/apt/sources.list.d/veilmark-deb-src.sources
  apt-get update
}

fetch_source() { # package -> prints the unpacked source directory
  local pkg=$1
  local dir
  dir=$(find "$work" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n 1)
  if [[ -z $dir ]]; then
    # A new deb-src entry needs fresh indexes; update once and retry.
    (cd "$work" && apt-get source --only-source "$pkg" >&2) ||
      { apt-get update >&2 && (cd "$work" && apt-get source --only-source "$pkg" >&2); }
    dir=$(find "$work" -maxdepth 1 -type d -name "$pkg-[0-9]*" | sort | tail -n 1)
  fi
  [[ -n $dir ]] || { echo "third-party: apt-get source $pkg gave no source tree" >&2; exit 1; }
  echo "$dir"
}

build_re2() {
  local src=$1
  log "RE2: regenerating the Unicode tables from /usr/share/unicode"
  # Debian's patch points unicode.py at the local Unicode data; make sure of it.
  sed -i 's|^_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' "$src/re2/unicode.py"
  (cd "$src" &&
     perl re2/make_perl_groups.pl > re2/perl_groups.cc.new &&
     /usr/bin/python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc.new &&
     /usr/bin/python3 re2/make_unicode_groups.py > re2/unicode_groups.cc.new &&
     for f in perl_groups unicode_casefold unicode_groups; do mv "re2/$f.cc.new" "re2/$f.cc"; done)
  log "RE2: building for mingw-w64"
  rm -rf "$work/re2-build"
  cmake -S "$src" -B "$work/re2-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF \
    -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_FLAGS="$path_flags" -DCMAKE_C_FLAGS="$path_flags" >/dev/null
  cmake --build "$work/re2-build" -j "$jobs"
  cmake --install "$work/re2-build" >/dev/null
}

build_brotli() {
  local src=$1
  log "Brotli: building the decoder for mingw-w64"
  rm -rf "$work/brotli-build"
  cmake -S "$src" -B "$work/brotli-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBROTLI_BUNDLED_MODE=ON -DBROTLI_DISABLE_TESTS=ON -DCMAKE_C_FLAGS="$path_flags" >/dev/null
  cmake --build "$work/brotli-build" -j "$jobs" --target brotlidec-static brotlicommon-static
  mkdir -p "$prefix/lib" "$prefix/include"
  # Same names as Debian's libbrotli-dev: libbrotlidec.a, libbrotlicommon.a.
  cp "$work/brotli-build/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
  cp "$work/brotli-build/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
  rm -rf "$prefix/include/brotli"
  cp -r "$src/c/include/brotli" "$prefix/include/brotli"
}

install_httplib() {
  local src=$1
  # The whole header-only library, with Debian's patches applied by
  # apt-get source.
  [[ -f "$src/httplib.h" ]] || { echo "third-party: $src/httplib.h is missing" >&2; exit 1; }
  grep -q 'CPPHTTPLIB_VERSION' "$src/httplib.h" ||
    { echo "third-party: $src/httplib.h is not the full header" >&2; exit 1; }
  rm -f "$httplib_stamp"
  mkdir -p "$httplib_dir/include"
  cp "$src/httplib.h" "$httplib_dir/include/httplib.h"
  local patch_file
  for patch_file in "${httplib_patches[@]}"; do
    log "cpp-httplib: applying $(basename "$patch_file")"
    patch --quiet --forward --no-backup-if-mismatch -p1 -d "$httplib_dir/include" < "$patch_file" ||
      { echo "third-party: $patch_file does not apply to $src/httplib.h" >&2; exit 1; }
  done
  [[ -f "$src/LICENSE" ]] && cp "$src/LICENSE" "$httplib_dir/LICENSE"
  { basename "$src"; echo "patches $httplib_patch_sum"; } > "$httplib_stamp"
  log "cpp-httplib: header in $httplib_dir/include"
}

for tool in apt-get cmake /usr/bin/python3 perl patch sha256sum x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || {
    echo "third-party: '$tool' is missing; run scripts/setup-debian.sh as root first" >&2
    exit 1
  }
done
[[ -f /usr/share/unicode/UnicodeData.txt ]] || {
  echo "third-party: /usr/share/unicode is missing (package unicode-data); run scripts/setup-debian.sh" >&2
  exit 1
}

mkdir -p "$work"
ensure_deb_src
if ! httplib_ready; then
  install_httplib "$(fetch_source cpp-httplib)"
fi
if libs_ready; then
  log "done: $out"
  exit 0
fi
rm -f "$stamp"
re2_src=$(fetch_source re2)
brotli_src=$(fetch_source brotli)
build_re2 "$re2_src"
build_brotli "$brotli_src"
{
  echo "re2 $(basename "$re2_src")"
  echo "brotli $(basename "$brotli_src")"
} > "$stamp"
log "done: $out"
