/*
 * Puts settings.toml into the temporary folder first and only then builds the store over that
 * folder, with the fake data protection.
 */
#include "voice_test_support.h"

#include "fake_data_protection.h"

namespace dorvella::testing {

std::unique_ptr<ConfigManager> make_config_manager(const std::filesystem::path& dir) {
    return std::make_unique<ConfigManager>(dir, std::make_shared<FakeDataProtection>());
}

VoiceSettings::VoiceSettings(const std::string& toml) {
    write_file(dir_.path() / "settings.toml", toml);
    store_ = make_config_manager(dir_.path());
}

}  // namespace dorvella::testing
