/*
 * Makes the settings store of the voice tests over a folder with fake data protection, and joins
 * the process's log files into one text for searching.
 */
#include "voice_test_support.h"

#include "fake_data_protection.h"
#include "utils/logging.h"

namespace dorvella::testing {

std::unique_ptr<ConfigManager> make_config_manager(const std::filesystem::path& dir) {
    return std::make_unique<ConfigManager>(dir, std::make_shared<FakeDataProtection>());
}

VoiceSettings::VoiceSettings(const std::string& toml) {
    // Written first, so the store finds these settings whenever it reads the folder.
    write_file(dir_.path() / "settings.toml", toml);
    store_ = make_config_manager(dir_.path());
}

std::string log_files_text() {
    const DorvellaLogger& logs = DorvellaLogger::instance();
    std::string text = read_file(logs.main_log_file());
    if (std::filesystem::exists(logs.log_dir() / "errors.log")) {
        text += read_file(logs.log_dir() / "errors.log");
    }
    return text;
}

}  // namespace dorvella::testing
