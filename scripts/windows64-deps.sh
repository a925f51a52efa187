# SPDX-License-Identifier: GPL-2.0-or-later
# What the 64-bit Windows builds need beyond Debian's cross compiler, built
# from Debian's own source packages: libpng (static, for the tool) and a small
# ffmpeg.exe (the real frei0r host the stage runs under Wine). Sourced after
# lib.sh. Both are slow to build, so each is kept in a cache folder outside
# the tree, keyed by the source package's version:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/noise-reducer/windows-x64/
# A cached build is used as it is; a new source version builds again.

WIN64_HOST=x86_64-w64-mingw32
WIN64_SYSROOT=/usr/$WIN64_HOST
WIN64_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/noise-reducer/windows-x64
WIN64_PACKAGES=(cmake g++-mingw-w64-x86-64-posix libz-mingw-w64-dev frei0r-plugins-dev wine wine64 dpkg-dev make
  zip unzip)

# Adds deb-src entries for the Debian mirrors the machine already uses, so
# that apt-get source finds Debian's sources there: one stanza per deb
# stanza of its own lists (sources.list, and debian.sources or Ubuntu's
# ubuntu.sources), in a file of ours. Lists of other repositories (other
# names in sources.list.d) are left out.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/noise-reducer-deb-src.sources
  [ -f "$list" ] && return 0
  local made
  made=$(
    for own in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
      [ -f "$own" ] || continue
      # deb822: each blank-line-separated stanza whose Types has deb.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*(^| )deb( |\n|$)/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$own"
    done
    if [ -f /etc/apt/sources.list ]; then
      # One-line form: deb [options] URI SUITE COMPONENT...
      awk '$1 == "deb" {
             opts = ""; i = 2
             if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i; i++ }
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
             for (j = i + 2; j <= NF; j++) printf " %s", $j
             if (opts ~ /signed-by=/) { match(opts, /signed-by=[^] ]*/); printf "\nSigned-By: %s", substr(opts, RSTART + 10, RLENGTH - 10) }
             printf "\n\n" }' /etc/apt/sources.list
    fi
  )
  [ -n "$made" ] || return 1
  say "adding deb-src entries for this machine's Debian mirrors ($list)"
  printf '%s\n' "$made" | as_root tee "$list" >/dev/null || return 1
  APT_UPDATED=
  apt_update_once
}

# The versions of source package PKG that apt knows, newest first.
source_versions() {  # PKG
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u -r -V
}

# Unpacks source package PKG into DIR (made empty first) and prints the
# version it got. A mirror may not hold the files of the newest revision yet
# (or any more): then the next older version apt knows is tried. apt checks
# each file against the signed index before dpkg-source unpacks it.
fetch_source() {  # PKG DIR
  local pkg=$1 dir=$2 version
  for version in $(source_versions "$pkg"); do
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get source -q "$pkg=$version" >&2); then
      echo "$version"
      return 0
    fi
    say "the source of $pkg $version could not be fetched; trying an older version"
  done
  return 1
}

# Prints the folder of a cached build of PKG, building it with BUILDER first
# when the cache has none for a version apt knows. The build runs in a
# scratch folder and is moved into place only when it worked. Folders are
# named by the version without its epoch and a digest of BUILDER, so that a
# changed recipe builds again.
#   cached_build PKG NAME BUILDER   (BUILDER SOURCE-DIR PREFIX)
cached_build() {
  local pkg=$1 name=$2 builder=$3 version scratch src done_dir recipe
  recipe=$(declare -f "$builder" | sha256sum | cut -c1-8)
  [ -n "$(source_versions "$pkg")" ] || die "apt knows no source package $pkg (are deb-src entries there?)"
  # A cached build of any version apt still knows is kept (the newest one
  # may have been unreachable when it was built).
  for version in $(source_versions "$pkg"); do
    if [ -f "$WIN64_CACHE/$name-${version#*:}-$recipe/.complete" ]; then
      echo "$WIN64_CACHE/$name-${version#*:}-$recipe"
      return 0
    fi
  done
  mkdir -p "$WIN64_CACHE"
  scratch=$(mktemp -d "$WIN64_CACHE/.build-$name.XXXXXX")
  version=$(fetch_source "$pkg" "$scratch/src") || { rm -rf "$scratch"; die "could not fetch the source of $pkg"; }
  src=$(find "$scratch/src" -mindepth 1 -maxdepth 1 -type d | head -1)
  done_dir=$WIN64_CACHE/$name-${version#*:}-$recipe
  say "building $name $version for 64-bit Windows (cached in $done_dir)"
  local started=$SECONDS
  if ! "$builder" "$src" "$scratch/prefix" >"$scratch/build.log" 2>&1; then
    tail -30 "$scratch/build.log" >&2
    die "building $name $version for Windows failed (log: $scratch/build.log)"
  fi
  say "built $name $version in $((SECONDS - started)) s"
  rm -rf "$done_dir"
  mv "$scratch/prefix" "$done_dir"
  touch "$done_dir/.complete"
  rm -rf "$scratch"
  echo "$done_dir"
}

# The builders run as conditions (where set -e does not hold), so each step
# is chained to the one before.

# libpng, static, against zlib of libz-mingw-w64-dev, with its licence text.
build_libpng() {  # SOURCE-DIR PREFIX
  cd "$1" &&
    ./configure --host=$WIN64_HOST --prefix="$2" --disable-shared --enable-static \
      CC=$WIN64_HOST-gcc-posix CPPFLAGS="-I$WIN64_SYSROOT/include" LDFLAGS="-L$WIN64_SYSROOT/lib" &&
    make -j "$JOBS" libpng16.la &&
    # The library and its headers (in include/libpng16) only.
    make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS &&
    mkdir -p "$2/licenses" &&
    cp LICENSE "$2/licenses/libpng-LICENSE.txt"
}

# ffmpeg.exe with only what the host cases use: raw video in and out through
# files and pipes, frei0r and the filters of the README's chains around it. frei0r.h (the same
# for every target) is copied into a folder of its own: the build machine's
# /usr/include would put glibc's headers before mingw's.
build_ffmpeg() {  # SOURCE-DIR PREFIX
  cd "$1" &&
    mkdir -p frei0r-include && cp /usr/include/frei0r.h frei0r-include/ &&
    ./configure --prefix="$2" --target-os=mingw32 --arch=x86_64 --cross-prefix=$WIN64_HOST- \
      --cc=$WIN64_HOST-gcc-posix --cxx=$WIN64_HOST-g++-posix \
      --extra-cflags="-I$PWD/frei0r-include" --extra-ldflags="-static" \
      --pkg-config=false --disable-everything --disable-doc --disable-debug --disable-autodetect \
      --disable-network --disable-ffplay --disable-ffprobe --disable-x86asm \
      --enable-gpl --enable-frei0r \
      --enable-demuxer=rawvideo --enable-muxer=rawvideo --enable-decoder=rawvideo --enable-encoder=rawvideo \
      --enable-protocol=file,pipe \
      --enable-filter=frei0r,copy,format,null,split,hstack,scale,scale2ref,crop,lutrgb,overlay,alphaextract,alphamerge &&
    make -j "$JOBS" ffmpeg.exe &&
    mkdir -p "$2/bin" "$2/licenses" &&
    $WIN64_HOST-strip -o "$2/bin/ffmpeg.exe" ffmpeg.exe &&
    cp COPYING.GPLv2 "$2/licenses/ffmpeg-COPYING.GPLv2.txt"
}

libpng_prefix() { cached_build libpng1.6 libpng build_libpng; }
ffmpeg_prefix() { cached_build ffmpeg ffmpeg build_ffmpeg; }
