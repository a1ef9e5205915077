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
class SettingsStore;

}  // namespace dorvella

namespace dorvella::ui {

// The hotkeys of different settings (the main one, the voice hotkey, each agent's) that press
// the same combination once `draft` is applied over `store`, where the draft changes one of
// them: "Hotkey conflict: '{text}' is used by both {owner} and {owner}". The voice hotkey
// counts while voice is on.
std::vector<std::string> hotkey_conflicts_across_settings(const SettingsStore& store,
                                                          const ValueMap& draft);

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
