#!/usr/bin/env bash
# ensure_settings.sh EXE_DIR
# Gives the program at EXE_DIR a settings.toml to start with: when its configuration directory
# (EXE_DIR, or the nearest of its parent and grandparent folders that holds a config.json
# marker, as the program looks for it) has no settings.toml, the annotated example
# resources/config/settings.example.toml is copied there (owner-only) and this is said on
# standard output. An existing settings.toml is never touched.
set -euo pipefail
exe_dir="$1"
example="$(cd "$(dirname "$0")/.." && pwd)/resources/config/settings.example.toml"

config_dir="$exe_dir"
for dir in "$exe_dir" "$exe_dir/.." "$exe_dir/../.."; do
  if [[ -f "$dir/config.json" ]]; then
    config_dir="$dir"
    break
  fi
done
config_dir="$(cd "$config_dir" && pwd)"

if [[ ! -e "$config_dir/settings.toml" ]]; then
  install -m 600 "$example" "$config_dir/settings.toml"
  echo "No settings.toml in $config_dir: copied resources/config/settings.example.toml there." \
       "Edit it to set your AI gateway (ai_services.ai_gateway_url) and keys."
fi
