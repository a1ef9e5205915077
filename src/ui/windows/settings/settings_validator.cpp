#include "ui/windows/settings/settings_validator.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/hotkey_config.h"
#include "config/settings_keys.h"
#include "config/settings_store.h"
#include "config/url_form.h"
#include "utils/logging.h"

namespace dorvella::ui {

namespace {

// Also true for empty text, where there is no character to find.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.ends_with(suffix);
}

// Returns the dot-separated piece at `index`, counted from 0, or an empty string when the key has
// too few pieces. For "ai.local.base_url" and index 1, the loop moves start to 3, just past the
// first dot; the next dot is at 8, so the result is the 5 characters "local".
std::string part(const std::string& key, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = key.find('.', start);
        if (start == std::string::npos) {
            return {};
        }
        ++start;
    }
    // For the last piece find() returns npos, and npos - start is still larger than what remains,
    // so substr() stops at the end of the key.
    return key.substr(start, key.find('.', start) - start);
}

}  // namespace

std::vector<std::string> hotkey_conflicts_across_settings(const SettingsStore& store,
                                                          const ValueMap& draft) {
    std::vector<std::string> changed;
    for (const auto& [key, value] : draft) {
        if (is_hotkey_setting(key)) {
            changed.push_back(key);
        }
    }
    if (changed.empty()) {
        return {};
    }
    // Every hotkey setting in effect after the draft, in the order the program registers them.
    std::vector<NamedHotkey> hotkeys;
    const auto effective = [&](const std::string& key, const Value& stored) {
        const Value* drafted = draft.find(key);
        const Value& value = drafted != nullptr ? *drafted : stored;
        if (const std::string* text = value.as_string()) {
            hotkeys.emplace_back(key, *text);
        }
    };
    std::vector<std::string> seen;
    for (const auto& [action, value] : store.get<keys::HotkeyTable>()) {
        effective("hotkeys." + action, value);
        seen.push_back("hotkeys." + action);
    }
    for (const auto& [key, value] : draft) {
        if (key.starts_with("hotkeys.") && std::find(seen.begin(), seen.end(), key) == seen.end()) {
            effective(key, value);
        }
    }
    const Value* voice_drafted = draft.find(std::string(keys::VoiceEnabled::name));
    const bool voice_on =
        voice_drafted != nullptr ? voice_drafted->to_bool(true) : store.get<keys::VoiceEnabled>();
    if (voice_on) {
        // The stored text as it is, as the hotkey manager registers it.
        const Value stored_voice = store.stored(keys::VoiceHotkey::name);
        effective(std::string(keys::VoiceHotkey::name),
                  stored_voice.is_null() ? Value(store.get<keys::VoiceHotkey>()) : stored_voice);
    }
    seen.clear();
    for (const auto& [agent, entry] : store.get<keys::AgentTable>()) {
        const std::string key = keys::instantiate(keys::AgentHotkey::pattern, agent);
        effective(key, Value(store.get<keys::AgentHotkey>(agent)));
        seen.push_back(key);
    }
    for (const auto& [key, value] : draft) {
        if (key.starts_with("agents.") && is_hotkey_setting(key) &&
            std::find(seen.begin(), seen.end(), key) == seen.end()) {
            effective(key, value);
        }
    }
    const auto is_changed = [&](const std::string& key) {
        return std::find(changed.begin(), changed.end(), key) != changed.end();
    };
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < hotkeys.size(); ++i) {
        for (std::size_t j = i + 1; j < hotkeys.size(); ++j) {
            const auto& [first, first_text] = hotkeys[i];
            const auto& [second, second_text] = hotkeys[j];
            // Two entries of the hotkeys table are the hotkey page's own check.
            const bool both_in_table =
                first.starts_with("hotkeys.") && second.starts_with("hotkeys.");
            if (!both_in_table && (is_changed(first) || is_changed(second)) && !blank(first_text) &&
                !blank(second_text) && same_hotkey(first_text, second_text)) {
                messages.push_back(hotkey_conflict_message(second_text, first, second));
            }
        }
    }
    return messages;
}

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

// Compares the texts exactly, so a difference in case or spacing makes two hotkeys distinct.
// Values that are not strings are skipped here, since _check() already reports them.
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
        // Only the first action with a given text is kept in `seen`. If three actions share one
        // text, the second and the third are each reported against the first, which makes two
        // messages.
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

// Works like _hotkey_conflicts(), but picks entries by the ending of the key. Base and gateway
// URLs go into the same list, so a base URL of one provider can clash with the gateway URL of
// another.
std::vector<std::string> SettingsValidator::_url_conflicts(const ValueMap& settings) const {
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> seen;  // value, provider
    for (const auto& [key, value] : settings) {
        const std::string* text = value.as_string();
        if (text == nullptr || !(ends_with(key, ".base_url") || ends_with(key, ".gateway_url"))) {
            continue;
        }
        // The second piece of the key names the provider in the message: "ai.local.base_url" gives
        // "local".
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
            // Caught per entry, so one check that throws adds its message and the remaining
            // entries are still examined.
            try {
                if (auto error = _check(key, value)) {
                    messages.push_back(key + ": " + *error);
                }
            } catch (const std::exception& e) {
                messages.push_back(key + ": Validation error: " + e.what());
            }
        }
        // Both searches share this block: if the hotkey search throws, the URL search is skipped,
        // but the entry errors found so far are kept.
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
            // The log record carries the messages as a list in its extra data, while its text
            // gives only their number.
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
