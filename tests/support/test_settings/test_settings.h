#pragma once

// Settings for tests of the parts that read them (the AI services, the floating window): a
// settings file in a temporary folder, read by a ConfigManager, and the settings store over it
// for the parts that follow committed changes.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config_manager.h"
#include "config/settings_store.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

// A ConfigManager over `settings.toml` holding `toml` in its own temporary folder. Stored keys
// are read as plain text (no data protection involved).
class TestSettings {
public:
    explicit TestSettings(const std::string& toml);
    ConfigManager& config() { return *config_; }
    SettingsStore& store() { return *store_; }

private:
    TempDir dir_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SettingsStore> store_;
};

// The gateway section pointing at `base_url` with key "gw-key".
std::string gateway_toml(const std::string& base_url);

}  // namespace dorvella::testing
