#!/usr/bin/env bash
# Builds the Windows installer dorvella-setup-<version>.exe (NSIS, packaging/windows/dorvella.nsi)
# and the portable dorvella-<version>-windows-x64.zip, both of the Windows program folder, and
# prints the installer's path on the last line.
#
#   scripts/package_windows.sh                   the `windows` preset's build (built first;
#                                                the Windows libraries must be built), then both
#   scripts/package_windows.sh --build-dir DIR   packages the program folder DIR/bin of an
#                                                existing build (the Windows tests do this)
#   --output DIR                                 where both go (default build/package)
#   --as-version X.Y.Z                           the installer claims this version instead of the
#                                                build's (the upgrade test's older installer);
#                                                no zip
#
# The version is the build's project version (CMakeLists.txt's project(), the number the Debian
# package and the programs' version resources carry).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir=""
out_dir="$root/build/package"
as_version=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --output) mkdir -p "$2"; out_dir="$(cd "$2" && pwd)"; shift 2 ;;
    --as-version) as_version="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--output DIR] [--as-version X.Y.Z]" >&2; exit 2 ;;
  esac
done

if [[ -z "$build_dir" ]]; then
  "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset windows >&2 && cmake --build --preset windows >&2)
  build_dir="$root/build/windows"
fi
program_dir="$build_dir/bin"
for program in dorvella.exe dorvella-app.exe; do
  [[ -f "$program_dir/$program" ]] || { echo "no $program_dir/$program" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "makensis not found (Debian package nsis)" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
[[ -n "$version" ]] || { echo "no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
if [[ -n "$as_version" ]]; then version="$as_version"; fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

# The folder's files as NSIS commands: installed folder by folder, removed file by file and then
# the folders deepest first, so that the uninstaller removes exactly what was installed.
win() { printf '%s' "${1//\//\\}"; }
(
  cd "$program_dir"
  find . -type f | sed 's|^\./||' | LC_ALL=C sort >"$stage/files"
  find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r >"$stage/dirs"
)
{
  current=""
  while read -r file; do
    dir="$(dirname "$file")"
    if [[ "$dir" != "$current" ]]; then
      if [[ "$dir" == "." ]]; then echo 'SetOutPath "$INSTDIR"'; else echo "SetOutPath \"\$INSTDIR\\$(win "$dir")\""; fi
      current="$dir"
    fi
    echo "File \"$(win "$program_dir/$file")\""
  done < <(awk -F/ '{ print NF "\t" $0 }' "$stage/files" | LC_ALL=C sort -k1,1n -k2 | cut -f2-)
} >"$stage/install_files.nsh"
{
  while read -r file; do echo "Delete \"\$INSTDIR\\$(win "$file")\""; done <"$stage/files"
  while read -r dir; do echo "RMDir \"\$INSTDIR\\$(win "$dir")\""; done <"$stage/dirs"
} >"$stage/uninstall_files.nsh"
size_kb="$(du -sk "$program_dir" | cut -f1)"

mkdir -p "$out_dir"
installer="$out_dir/dorvella-setup-$version.exe"
makensis -V2 -NOCD \
  -DVERSION="$version" -DPROGRAM_DIR="$program_dir" -DSIZE_KB="$size_kb" \
  -DFILES_NSH="$stage/install_files.nsh" -DUNFILES_NSH="$stage/uninstall_files.nsh" \
  -DICON="$root/resources/icons/dorvella.ico" -DOUTFILE="$installer" \
  ${as_version:+-DCOMPRESSOR=zlib} \
  "$root/packaging/windows/dorvella.nsi" >&2

if [[ -z "$as_version" ]]; then
  # The portable program: the same folder, under a folder of its name.
  zip="$out_dir/dorvella-$version-windows-x64.zip"
  rm -f "$zip"
  mkdir -p "$stage/zip"
  cp -r "$program_dir" "$stage/zip/dorvella-$version-windows-x64"
  (cd "$stage/zip" && cmake -E tar cf "$zip" --format=zip "dorvella-$version-windows-x64")
  echo "$zip" >&2
fi
echo "$installer"
