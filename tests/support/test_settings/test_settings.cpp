/*
 * Turns a piece of TOML into working settings for a test. The text goes into a settings file in a
 * temporary folder, and one ConfigManager on that folder, given a protection that passes bytes
 * through unchanged, serves both the config and the store.
 */
#include "test_settings/test_settings.h"

#include <cstdlib>
#include <fstream>

#include "platform/data_protection.h"

namespace dorvella::testing {

namespace {

// Protects nothing it can open again: every stored value reads back as the plain text it is.
class PlainTextProtection : public platform::DataProtection {
public:
    platform::Result<platform::Bytes> protect(std::span<const std::uint8_t> plain) const override {
        return platform::Bytes(plain.begin(), plain.end());
    }
    platform::Result<platform::Bytes> unprotect(std::span<const std::uint8_t>) const override {
        return dorvella::platform::OsError{13, "unprotect", "The data is invalid."};
    }
    bool is_protected(std::span<const std::uint8_t>) const override { return false; }
};

}  // namespace

TestSettings::TestSettings(const std::string& toml) {
    // The unnamed stream dies at the end of this statement, so the file is flushed and closed
    // before the ConfigManager is created.
    std::ofstream(dir_.path() / "settings.toml") << toml;
    config_ = std::make_unique<ConfigManager>(dir_.path(), std::make_shared<PlainTextProtection>());
    store_ = std::make_unique<SettingsStore>(*config_);
}

std::string gateway_toml(const std::string& base_url) {
    return "[ai_services]\nai_gateway_url = \"" + base_url +
           "\"\nai_gateway_api_key = \"gw-key\"\n";
}

}  // namespace dorvella::testing
