#!/usr/bin/env bash
# Brings translations/*.ts up to date with the texts in the sources (Qt Linguist's lupdate):
# new texts come in unfinished, texts gone from the sources go. Translate the unfinished ones
# (Qt Linguist, or by hand), then commit; the build's translation check fails until then.
#   translations/dorvella_en.ts     English, the source language: plural forms only
#   translations/dorvella_<ll>.ts   every other language: every text
# The folders scanned are those of translations/scanned_folders.txt (every folder with texts a
# user reads; the build's check reads the same list).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lupdate="${LUPDATE:-$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)}"
cd "$root"
mapfile -t folders < <(grep -v '^[[:space:]]*$' translations/scanned_folders.txt)
for ts in translations/dorvella_*.ts; do
  extra=()
  [[ "$ts" == translations/dorvella_en.ts ]] && extra=(-pluralonly)
  "$lupdate" -silent -locations none -no-obsolete "${extra[@]}" -I src "${folders[@]}" -ts "$ts"
done
