#pragma once

// Checks a flat map of dotted settings keys and values, as the settings dialog collects them,
// and reports every problem as a message "{key}: {error}", followed by hotkey conflicts (the
// same text for two actions) and address conflicts (the same URL for two providers).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace dorvella {

class Logger;

}  // namespace dorvella

namespace dorvella::ui {

class SettingsValidator {
public:
    SettingsValidator();

    // (valid, messages); valid exactly when there are no messages.
    std::pair<bool, std::vector<std::string>> validate_all_settings(const ValueMap& settings);

private:
    // The error for one entry, or nothing when it is valid.
    std::optional<std::string> _check(const std::string& key, const Value& value);
    std::vector<std::string> _hotkey_conflicts(const ValueMap& settings) const;
    std::vector<std::string> _url_conflicts(const ValueMap& settings) const;

    Logger& logger_;
};

}  // namespace dorvella::ui
