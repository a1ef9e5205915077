#pragma once

// Helpers shared by the AI service tests: a settings file in a temporary folder and a scoped
// environment variable.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/config_manager.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

// A ConfigManager over `settings.toml` holding `toml` in its own temporary folder. Stored keys
// are read as plain text (no data protection involved).
class TestSettings {
public:
    explicit TestSettings(const std::string& toml);
    ConfigManager& config() { return *config_; }

private:
    TempDir dir_;
    std::unique_ptr<ConfigManager> config_;
};

// The gateway section pointing at `base_url` with key "gw-key".
std::string gateway_toml(const std::string& base_url);

// Sets (or, with nothing, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace dorvella::testing
