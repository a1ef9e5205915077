#pragma once

// Helpers of the voice tests: the settings store; the scoped environment variable and the test
// microphone come from tests/support.

#include <filesystem>
#include <memory>
#include <string>

#include "config/config_manager.h"
#include "temp_dir/temp_dir.h"
#include "test_microphone.h"

namespace dorvella::testing {

// The one place the voice tests build a ConfigManager: over `dir`, with the fake data protection.
std::unique_ptr<ConfigManager> make_config_manager(const std::filesystem::path& dir);

// A settings.toml in a temporary folder and the store over it.
class VoiceSettings {
public:
    explicit VoiceSettings(const std::string& toml);
    ConfigManager& store() { return *store_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::unique_ptr<ConfigManager> store_;
};

// What the log files of this test process hold: the daily file (every level, DEBUG included)
// and errors.log. The test main gives the process a log folder of its own.
std::string log_files_text();

}  // namespace dorvella::testing
