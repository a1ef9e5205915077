#!/usr/bin/env bash
# Builds the libraries the Windows program needs with mingw-w64, from Debian's own source
# packages (the versions installed for the Linux build), and installs them into one cache folder:
#
#   Qt's qtbase with what the program uses, libcurl with Schannel for TLS, PortAudio with the
#   Windows audio APIs, and fmt; the header-only toml11, ordered-map and nlohmann-json are copied
#   from their installed Debian packages, so that the cross-build finds their CMake packages there
#   instead of among the Linux ones.
#
#   build_windows_deps.sh            build what is missing (nothing when the cache is complete)
#   build_windows_deps.sh --prefix   print the cache folder
#   build_windows_deps.sh --check    exit 0 when the cache is complete, 1 otherwise
#
# The folder is ${XDG_CACHE_HOME:-~/.cache}/dorvella/windows-deps-<key>, the key naming the source
# versions. Adding deb-src entries for the configured Debian suites needs root (or sudo) once.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

# Raise when the way a part is built changes, so an older cache is not taken for complete.
RECIPE=2

# Each part: its source package and a binary package installed from it, whose version is the one
# the Linux build uses (Qt's host tools must be the very same version as the Qt built here).
PARTS=(toml11 ordered_map nlohmann_json fmt curl portaudio qtbase)
declare -A SOURCE=(
  [qtbase]=qt6-base [curl]=curl [portaudio]=portaudio19 [fmt]=fmtlib
  [toml11]=toml11 [ordered_map]=ordered-map [nlohmann_json]=nlohmann-json3
)
declare -A BINARY=(
  [qtbase]=qt6-base-dev [curl]=libcurl4-openssl-dev [portaudio]=portaudio19-dev [fmt]=libfmt-dev
  [toml11]=libtoml11-dev [ordered_map]=libtsl-ordered-map-dev [nlohmann_json]=nlohmann-json3-dev
)
declare -A HEADER_ONLY=([toml11]=1 [ordered_map]=1 [nlohmann_json]=1)

source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
upstream() {
  local v="${1#*:}"
  v="${v%-*}"
  echo "${v%%+*}"
}

declare -A VERSION=()
for part in "${PARTS[@]}"; do
  VERSION[$part]="$(source_version "${BINARY[$part]}")"
  if [ -z "${VERSION[$part]}" ]; then
    echo "build_windows_deps: ${BINARY[$part]} is not installed; run ./scripts/setup.sh first" >&2
    exit 1
  fi
done

# Readable upstream versions, and a digest of every part's whole Debian version and of the
# patches, so that a new Debian revision (a security fix) or a changed patch builds anew.
digest="$(
  for part in "${PARTS[@]}"; do echo "$part ${VERSION[$part]}"; done
  cat scripts/windows-deps/*.patch 2>/dev/null
)"
digest="$(printf '%s' "$digest" | sha256sum | cut -c1-8)"
key="qt$(upstream "${VERSION[qtbase]}")-curl$(upstream "${VERSION[curl]}")"
key+="-portaudio$(upstream "${VERSION[portaudio]}")-fmt$(upstream "${VERSION[fmt]}")-r$RECIPE-$digest"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/dorvella"
prefix="$cache_root/windows-deps-$key"
work="$cache_root/windows-deps-$key.work"

case "${1:-}" in
  --prefix)
    echo "$prefix"
    exit 0
    ;;
  --check)
    [ -f "$prefix/.complete" ]
    exit $?
    ;;
  "") ;;
  *)
    echo "usage: build_windows_deps.sh [--prefix | --check]" >&2
    exit 2
    ;;
esac

if [ -f "$prefix/.complete" ]; then
  echo "Windows dependencies complete in $prefix"
  exit 0
fi

JOBS="${JOBS:-$(nproc)}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
toolchain="$repo/cmake/mingw-w64-toolchain.cmake"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$prefix" "$work"

# Source packages come from deb-src entries beside each configured entry of a Debian archive.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/dorvella-deb-src.sources
  [ -f "$list" ] && return 0
  local tmp f
  tmp="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas are separated by blank lines.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*debian[^ ]*\) \([^ ]*\) \(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
      /etc/apt/sources.list >>"$tmp"
  fi
  if ! grep -q '^Types: deb-src' "$tmp"; then
    echo "build_windows_deps: no Debian archive in the apt sources to take source packages from" >&2
    rm -f "$tmp"
    exit 1
  fi
  echo "Adding deb-src entries for the configured Debian suites ($list)"
  $SUDO install -m 0644 "$tmp" "$list"
  rm -f "$tmp"
  $SUDO apt-get update -q
}

# Unpacks a part's source package, Debian's patches and ours applied, into $work/src/<part>/tree.
fetch() {
  local part="$1" dir="$work/src/$1"
  [ -f "$dir/.unpacked" ] && return 0
  ensure_deb_src
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -q "${SOURCE[$part]}=${VERSION[$part]}") || {
    echo "build_windows_deps: could not fetch ${SOURCE[$part]} ${VERSION[$part]}" \
      "(is the system up to date with its archive?)" >&2
    exit 1
  }
  local tree patch
  tree="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  # Our own fixes on top of Debian's patches (scripts/windows-deps/<part>-*.patch).
  for patch in "$repo/scripts/windows-deps/$part"-*.patch; do
    [ -f "$patch" ] || continue
    echo "Applying $(basename "$patch")"
    patch -d "$tree" -p1 <"$patch"
  done
  ln -sfn "$tree" "$dir/tree"
  touch "$dir/.unpacked"
}

# Header-only: the installed Debian package's headers and CMake package, moved from /usr to the
# cache folder (their CMake files find the headers relative to themselves).
copy_headers() {
  local file
  dpkg-query -L "$1" | while read -r file; do
    case "$file" in
      /usr/include/* | /usr/share/cmake/* | /usr/lib/cmake/*)
        if [ -f "$file" ]; then install -D -m 0644 "$file" "$prefix/${file#/usr/}"; fi
        ;;
    esac
  done
}

cmake_part() {
  local part="$1"
  shift
  local build="$work/build/$part"
  rm -rf "$build"
  cmake -S "$work/src/$part/tree" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" "${launcher[@]}" "$@"
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
}

build_fmt() { cmake_part fmt -DFMT_DOC=OFF -DFMT_TEST=OFF -DBUILD_SHARED_LIBS=OFF; }

build_curl() {
  # The program loads libcurl at run time; the DLL gets the name the program expects when the
  # Windows program folder is laid out.
  cmake_part curl -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON \
    -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_CA_FALLBACK=OFF
}

build_portaudio() {
  # WASAPI, WDM-KS and MME. DirectSound would need the DirectX SDK's headers, ASIO Steinberg's SDK.
  cmake_part portaudio -DPA_USE_WMME=ON -DPA_USE_WASAPI=ON -DPA_USE_WDMKS=ON -DPA_USE_DS=OFF \
    -DPA_USE_ASIO=OFF -DPA_ENABLE_DEBUG_OUTPUT=OFF
}

build_qtbase() {
  local build="$work/build/qtbase"
  rm -rf "$build" && mkdir -p "$build"
  # Only what the program uses: no OpenGL, SQL, D-Bus, printing, XML, test library, examples or
  # tests; TLS through Schannel. Direct2D stays: Qt's DirectWrite font engine (colour emoji)
  # is built only with it; Direct2D 1.1 only decides whether the separate direct2d platform
  # plugin is built, which the program does not ship (the windows plugin is the one it loads),
  # and which took a tenth of qtbase's build. The +dfsg sources lack the tablet header the
  # Windows platform plugin includes for tablet events, so those are off.
  (cd "$build" && "$work/src/qtbase/tree/configure" \
    -prefix "$prefix" -release -shared -opensource -confirm-license \
    -xplatform win32-g++ -qt-host-path /usr \
    -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-feature-sql -no-feature-printsupport -no-feature-testlib \
    -no-feature-xml -no-feature-tabletevent -no-feature-vulkan -no-feature-direct2d1_1 \
    -schannel -no-openssl \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
    -- -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${launcher[@]}")
  cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
}

overall_start=$(date +%s)
timings=()
for part in "${PARTS[@]}"; do
  if [ -f "$prefix/.done-$part" ]; then
    echo "== $part: already built"
    continue
  fi
  echo "== $part: ${SOURCE[$part]} ${VERSION[$part]}"
  start=$(date +%s)
  if [ -n "${HEADER_ONLY[$part]:-}" ]; then
    copy_headers "${BINARY[$part]}"
  else
    fetch "$part"
    "build_$part"
  fi
  seconds=$(($(date +%s) - start))
  timings+=("$(printf '%-14s %3d min %02d s' "$part" $((seconds / 60)) $((seconds % 60)))")
  echo "== $part: done in $((seconds / 60)) min $((seconds % 60)) s"
  touch "$prefix/.done-$part"
done

touch "$prefix/.complete"
rm -rf "$work"
seconds=$(($(date +%s) - overall_start))
echo
echo "Windows dependencies in $prefix ($(du -sh "$prefix" | cut -f1)), built with $JOBS jobs:"
printf '  %s\n' "${timings[@]}"
echo "  total          $((seconds / 60)) min $((seconds % 60)) s"
