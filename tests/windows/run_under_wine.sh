#!/usr/bin/env bash
# Runs the Windows test program under Wine, the way ctest runs it:
#
#   run_under_wine.sh path/to/windows_tests.exe [GoogleTest arguments...]
#   run_under_wine.sh --program path/to/program-folder path/to/program_run_tests.exe [...]
#   run_under_wine.sh --installer setup.exe older-setup.exe older-version program-folder
#                     path/to/program_run_tests.exe [...]
#
# With --program, the Windows program's folder is copied into the temporary folder (the test
# writes its settings there and the program its logs), and a fake browser is put first on PATH:
# Wine hands the addresses a program opens to xdg-open, and this one records the address and
# completes the login by opening the zondrel: callback with `wine start`, which runs the handler
# the program registered for the scheme, as a browser does. The test program learns the folder,
# the browser's record and the login's key from DORVELLA_PROGRAM_DIR, DORVELLA_BROWSER_LOG and
# DORVELLA_LOGIN_KEY.
# With --installer, the test program installs and uninstalls the program with the installers
# (DORVELLA_INSTALLER, DORVELLA_OLDER_INSTALLER and DORVELLA_OLDER_VERSION) and compares the
# installation with the program folder (DORVELLA_PROGRAM_DIR), which is not copied.
# Every run gets a fresh Wine prefix in a temporary folder and an Xvfb display of its own (the
# hook, typing, clipboard and window tests need a desktop), both removed at the end. Wine's
# add-on installers and desktop integration are switched off and the home folder is a temporary
# one: nothing is downloaded, and nothing is written outside the temporary folder but the test
# program's own log folder beside it. The exit code is the test program's.
set -euo pipefail

program=""
installer=""
if [ "${1:-}" = "--program" ]; then
  program="${2:?usage: run_under_wine.sh --program program-folder test.exe [gtest arguments]}"
  shift 2
elif [ "${1:-}" = "--installer" ]; then
  [ $# -ge 6 ] || {
    echo "usage: run_under_wine.sh --installer setup.exe older-setup.exe older-version" \
      "program-folder test.exe [gtest arguments]" >&2
    exit 2
  }
  installer="$2"
  older_installer="$3"
  older_version="$4"
  installed_from="$5"
  shift 5
fi
exe="${1:?usage: run_under_wine.sh windows_tests.exe [gtest arguments]}"
shift

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return 0
    fi
  done
  return 1
}
WINE="${WINE:-$(find_tool wine64 /usr/lib/wine/wine64 wine)}" || {
  echo "wine64 not found (Debian packages wine and wine64)" >&2
  exit 1
}
WINESERVER="${WINESERVER:-$(find_tool wineserver /usr/lib/wine/wineserver64)}" || {
  echo "wineserver not found" >&2
  exit 1
}
command -v Xvfb >/dev/null || { echo "Xvfb not found (Debian package xvfb)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/dorvella-wine.XXXXXX")"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
# Wine links the Windows user's folders to the home folder: a temporary one keeps the user's
# own folders out of the tests.
mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

milliseconds() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() {
  local ms=$(($(milliseconds) - $1))
  printf '%d.%d s' $((ms / 1000)) $((ms % 1000 / 100))
}

start=$(milliseconds)
"$WINE" wineboot --init >"$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log" >&2
  exit 1
}
# A crash prints its backtrace into the output instead of waiting in a dialog.
"$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  >>"$work/wineboot.log" 2>&1
echo "Wine prefix created in $(seconds_since "$start") ($("$WINE" --version), display $DISPLAY)"

# The Windows name of a path of this machine (Wine's Z: drive is the root folder).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

if [ -n "$program" ]; then
  # A folder name outside the ANSI code page, as a user's name in the path can be.
  program_dir="$work/Dorvella 工具"
  cp -r "$program" "$program_dir"
  mkdir -p "$work/fakebin"
  : >"$work/browser.log"
  export DORVELLA_LOGIN_KEY="sk-wine-login-4711"
  callback="zondrel://auth/callback?api_key=$DORVELLA_LOGIN_KEY&username=wine&email=wine%40example.com"
  # Windows shows the per-user URL-scheme registration (HKCU\Software\Classes) through
  # HKEY_CLASSES_ROOT to the shell; Wine 8 does not, so the browser copies the program's
  # registration into the machine's classes before it opens the callback. What runs is still
  # the command the program registered.
  echo "[   WINE   ] Wine's HKEY_CLASSES_ROOT lacks the per-user classes: the fake browser" \
    "copies the program's zondrel: registration there before opening the callback"
  # A person takes a few seconds to log in on the page; a program started for the first time
  # registers the scheme once its credentials dialog has closed, so the browser waits for that
  # registration (30 s at most) before it calls back.
  {
    echo '#!/bin/sh'
    echo "printf '%s\\n' \"\$1\" >>'$work/browser.log'"
    echo "i=0"
    echo "until '$WINE' reg query 'HKCU\\Software\\Classes\\zondrel\\shell\\open\\command'" \
      ">/dev/null 2>&1 || [ \$i -ge 60 ]; do i=\$((i + 1)); sleep 0.5; done"
    echo "'$WINE' reg copy 'HKCU\\Software\\Classes\\zondrel'" \
      "'HKLM\\Software\\Classes\\zondrel' /s /f >>'$work/browser-shell.log' 2>&1"
    echo "exec '$WINE' start '$callback' >>'$work/browser-shell.log' 2>&1"
  } >"$work/fakebin/xdg-open"
  chmod +x "$work/fakebin/xdg-open"
  export PATH="$work/fakebin:$PATH"
  DORVELLA_PROGRAM_DIR="$(windows_path "$program_dir")"
  DORVELLA_BROWSER_LOG="$(windows_path "$work/browser.log")"
  export DORVELLA_PROGRAM_DIR DORVELLA_BROWSER_LOG
fi

if [ -n "$installer" ]; then
  DORVELLA_INSTALLER="$(windows_path "$installer")"
  DORVELLA_OLDER_INSTALLER="$(windows_path "$older_installer")"
  DORVELLA_OLDER_VERSION="$older_version"
  DORVELLA_PROGRAM_DIR="$(windows_path "$installed_from")"
  export DORVELLA_INSTALLER DORVELLA_OLDER_INSTALLER DORVELLA_OLDER_VERSION DORVELLA_PROGRAM_DIR
fi

start=$(milliseconds)
status=0
"$WINE" "$exe" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$work/browser-shell.log" ]; then
  echo "The fake browser's shell commands said:"
  cat "$work/browser-shell.log"
fi
echo "Windows tests ran in $(seconds_since "$start") under Wine; exit code $status"
exit "$status"
