#!/usr/bin/env bash
# Builds the Debian package dorvella_<version>_<arch>.deb and prints its path on the last line.
#
#   scripts/package.sh                   a Release build (preset `release`), then the package
#   scripts/package.sh --build-dir DIR   packages the programs of an existing build tree (the
#                                        tests package build/default this way, without a second
#                                        build)
#   --output DIR                         where the package goes (default build/package)
#
# Layout: /usr/bin/dorvella (the launcher), /usr/lib/dorvella/dorvella-app (found by the
# launcher at ../lib/dorvella/), the desktop entries (the program, and the zondrel: URL handler)
# in /usr/share/applications, the icon in the hicolor theme, the annotated example settings and
# the copyright in /usr/share/doc/dorvella, a manual page. Dependencies come from the binaries
# (dpkg-shlibdeps), plus what the program loads at run time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The maintainers as the repository names them (its history and configuration), also the
# copyright file's contact.
maintainer="Seed 9b9a45e0 maintainers <maintainers@users.noreply.c-seed-9b9a45e0.example>"
build_dir=""
out_dir="$root/build/package"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --output) mkdir -p "$2"; out_dir="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--output DIR]" >&2; exit 2 ;;
  esac
done

if [[ -z "$build_dir" ]]; then
  "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset release >&2 && \
     cmake --build --preset release --target dorvella dorvella_app >&2)
  build_dir="$root/build/release"
fi
for program in dorvella dorvella-app; do
  [[ -x "$build_dir/bin/$program" ]] || { echo "no $build_dir/bin/$program" >&2; exit 1; }
done

version="$(sed -n 's/^project(dorvella VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
arch="$(dpkg --print-architecture)"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
tree="$stage/tree"
umask 022

install -d "$tree/usr/bin" "$tree/usr/lib/dorvella" "$tree/usr/share/applications" \
  "$tree/usr/share/doc/dorvella/examples" "$tree/usr/share/man/man1" "$tree/DEBIAN"
install -m 755 "$build_dir/bin/dorvella" "$tree/usr/bin/dorvella"
install -m 755 "$build_dir/bin/dorvella-app" "$tree/usr/lib/dorvella/dorvella-app"
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$tree/usr/bin/dorvella" "$tree/usr/lib/dorvella/dorvella-app"

install -m 644 "$root/packaging/dorvella.desktop" "$root/packaging/dorvella-url-handler.desktop" \
  "$tree/usr/share/applications/"
for size_dir in "$root"/resources/icons/hicolor/*; do
  size="$(basename "$size_dir")"
  install -d "$tree/usr/share/icons/hicolor/$size/apps"
  install -m 644 "$size_dir/apps/dorvella.png" "$tree/usr/share/icons/hicolor/$size/apps/"
done
install -d "$tree/usr/share/icons/hicolor/64x64/apps"
install -m 644 "$root/resources/icons/icon.png" "$tree/usr/share/icons/hicolor/64x64/apps/dorvella.png"

install -m 644 "$root/resources/config/settings.example.toml" "$tree/usr/share/doc/dorvella/examples/"
install -m 644 "$root/packaging/copyright" "$tree/usr/share/doc/dorvella/copyright"
date_line="$(git -C "$root" log -1 --format=%aD 2>/dev/null || date -R)"
printf 'dorvella (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$date_line" | gzip -9n > "$tree/usr/share/doc/dorvella/changelog.gz"
chmod 644 "$tree/usr/share/doc/dorvella/changelog.gz"
gzip -9n < "$root/packaging/dorvella.1" > "$tree/usr/share/man/man1/dorvella.1.gz"
chmod 644 "$tree/usr/share/man/man1/dorvella.1.gz"

# Dependencies of the binaries, from the shared libraries they link; libcurl is loaded by the
# first chat call, PortAudio by the first dictation and Qt's X11 platform plugin by Qt, so none
# of them shows among them (package_desktop_test checks this list against what the programs
# link, open by name and map when running).
mkdir -p "$stage/debian"
printf 'Source: dorvella\n\nPackage: dorvella\nArchitecture: any\n' > "$stage/debian/control"
shlibs="$(cd "$stage" && dpkg-shlibdeps -O -e tree/usr/bin/dorvella -e tree/usr/lib/dorvella/dorvella-app 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
depends="${shlibs:+$shlibs, }libcurl4, libportaudio2, qt6-qpa-plugins"
installed_size="$(du -sk --exclude=DEBIAN "$tree" | cut -f1)"
cat > "$tree/DEBIAN/control" <<CONTROL
Package: dorvella
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: utils
Priority: optional
Description: AI writing assistant in the system tray
 A global hotkey brings up a small window beside the mouse cursor; the text
 typed there runs through an AI agent (translation, polishing, correction or
 an agent of your own) on a chat model behind an OpenAI-compatible endpoint,
 and Enter types the answer into the application that had the focus.
CONTROL
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$tree/DEBIAN/md5sums"
chmod 644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

mkdir -p "$out_dir"
package="$out_dir/dorvella_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$package" >&2
echo "$package"
