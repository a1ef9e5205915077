#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program,
# e.g. scripts/run.sh --url-callback 'zondrel://auth/callback?api_key=...'.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target dorvella
exec ./build/default/bin/dorvella "$@"
