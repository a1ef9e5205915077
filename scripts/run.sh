#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program,
# e.g. scripts/run.sh --url-callback 'zondrel://auth/callback?api_key=...'.
#
# The program does not start without a settings.toml in its configuration directory (the
# executable's folder, or the nearest of its parent and grandparent folders that holds a
# config.json marker). When that folder has none, the annotated example is copied there first
# (scripts/ensure_settings.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target dorvella

exe_dir=build/default/bin
if [[ "${1:-}" != "--url-callback" ]]; then
  ./scripts/ensure_settings.sh "$exe_dir"
fi
exec "$exe_dir/dorvella" "$@"
