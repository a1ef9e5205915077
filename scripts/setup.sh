#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Does nothing when all of them are present. Needs root (or sudo) only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev libqt6svg6 qt6-qpa-plugins
  libgl-dev
  libcurl4-openssl-dev ca-certificates libssl-dev
  libtoml11-dev libtsl-ordered-map-dev nlohmann-json3-dev libfmt-dev
  libsodium-dev portaudio19-dev
  libglib2.0-dev libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon libglib2.0-bin
  espeak-ng sox
  libx11-dev libxtst-dev
  libwayland-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-16 libclang-rt-16-dev clang-format lld
  g++-mingw-w64-x86-64 wine wine64
  xvfb icewm xdotool xterm x11-utils x11-xkb-utils
  python3-gi gir1.2-gtk-3.0
  sway foot wtype xwayland dbus-daemon qt6-wayland grim
  fonts-noto-color-emoji fonts-noto-cjk
  fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 fcitx5-frontend-gtk3
  ibus ibus-libpinyin ibus-gtk3
  qt6-l10n-tools qt6-translations-l10n
  python3
  dpkg-dev lintian
  nsis
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
