#include "ui/windows/settings/settings_validator.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/settings_keys.h"
#include "config/url_form.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.ends_with(suffix);
}

std::string part(const std::string& key, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = key.find('.', start);
        if (start == std::string::npos) {
            return {};
        }
        ++start;
    }
    return key.substr(start, key.find('.', start) - start);
}

}  // namespace

SettingsValidator::SettingsValidator()
    : logger_(setup_logger("SettingsValidator", LogCategory::UI)) {}

std::optional<std::string> SettingsValidator::_check(const std::string& key, const Value& value) {
    const std::string* text = value.as_string();
    // A key whose row in the settings table carries the dialog's message: that row's check.
    const keys::KeyInfo* known = keys::find_key(key);
    if (known != nullptr && !known->message.empty()) {
        if (!known->check.accepts(value)) {
            return std::string(known->message);
        }
    } else if (key.starts_with("ui.floating_window.")) {
    } else if (key.starts_with("ui.system_tray.")) {
    } else if (key.starts_with("hotkeys.")) {
        if (!text) {
            return "Hotkey must be a string";
        }
        if (blank(*text)) {
            return "Invalid hotkey format";
        }
    } else if (key.starts_with("ai.")) {
        if (ends_with(key, ".api_key")) {
            if (!text || blank(*text)) {
                return "API key cannot be empty";
            }
        } else if (ends_with(key, ".base_url") || ends_with(key, ".gateway_url")) {
            if (!text || !is_url_form(*text)) {
                return "Invalid URL format";
            }
        } else if (ends_with(key, ".model")) {
            if (!text || blank(*text)) {
                return "Model name cannot be empty";
            }
        }
    } else if (key.starts_with("system.")) {
    } else if (known == nullptr && !key.starts_with("agents.") && !key.starts_with("providers.")) {
        log_info(logger_, fmt::format("Unknown setting key: {}", key));
    }
    return std::nullopt;
}

std::vector<std::string> SettingsValidator::_hotkey_conflicts(const ValueMap& settings) const {
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> seen;  // value, action
    for (const auto& [key, value] : settings) {
        const std::string* text = value.as_string();
        if (!key.starts_with("hotkeys.") || text == nullptr) {
            continue;
        }
        const std::string action = key.substr(std::string_view("hotkeys.").size());
        auto earlier =
            std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == *text; });
        if (earlier != seen.end()) {
            messages.push_back(
                fmt::format("Hotkey conflict: '{}' is assigned to both '{}' and '{}'", *text,
                            action, earlier->second));
        } else {
            seen.emplace_back(*text, action);
        }
    }
    return messages;
}

std::vector<std::string> SettingsValidator::_url_conflicts(const ValueMap& settings) const {
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> seen;  // value, provider
    for (const auto& [key, value] : settings) {
        const std::string* text = value.as_string();
        if (text == nullptr || !(ends_with(key, ".base_url") || ends_with(key, ".gateway_url"))) {
            continue;
        }
        const std::string provider = part(key, 1);
        auto earlier =
            std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == *text; });
        if (earlier != seen.end()) {
            messages.push_back(
                fmt::format("Gateway URL conflict: '{}' is used by both '{}' and '{}'", *text,
                            provider, earlier->second));
        } else {
            seen.emplace_back(*text, provider);
        }
    }
    return messages;
}

std::pair<bool, std::vector<std::string>> SettingsValidator::validate_all_settings(
    const ValueMap& settings) {
    try {
        std::vector<std::string> messages;
        for (const auto& [key, value] : settings) {
            try {
                if (auto error = _check(key, value)) {
                    messages.push_back(key + ": " + *error);
                }
            } catch (const std::exception& e) {
                messages.push_back(key + ": Validation error: " + e.what());
            }
        }
        try {
            const auto hotkeys = _hotkey_conflicts(settings);
            messages.insert(messages.end(), hotkeys.begin(), hotkeys.end());
            const auto urls = _url_conflicts(settings);
            messages.insert(messages.end(), urls.begin(), urls.end());
        } catch (const std::exception& e) {
            messages.push_back(std::string("Conflict detection error: ") + e.what());
        }
        if (messages.empty()) {
            log_info(logger_, "All settings validation passed");
        } else {
            ValueList fields;
            for (const std::string& m : messages) {
                fields.emplace_back(m);
            }
            log_warning(logger_,
                        fmt::format("Settings validation failed: {} errors", messages.size()),
                        {{"extra_data", Value(ValueMap{{"errors", Value(std::move(fields))}})}});
        }
        return {messages.empty(), messages};
    } catch (const std::exception& e) {
        return {false, {std::string("Validation system error: ") + e.what()}};
    }
}

}  // namespace dorvella::ui
