/*
 * Checks hotkey texts, detects clashes between them and keeps one configuration per action in a
 * map that starts from the defaults. Hotkey does the parsing; the code here adds the demand for at
 * least two parts and the log messages. Changes to a single action pass through set_hotkey_config,
 * which validates, looks for conflicts and only then writes, and loading from the settings takes
 * the same path. reset_to_defaults instead replaces the whole map. The map has no lock here, so
 * use from several threads needs a guard outside.
 */
#include "config/hotkey_config.h"

#include "platform_integration/hotkey.h"
#include "platform_integration/key_definitions.h"
#include "utils/ascii.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

std::string trim_lower(std::string_view text) {
    return ascii_lower(utf8::trim(text));
}

// Empty parts are kept, so the result has one entry more than the text has plus signs: "win+"
// gives "win" and "", and an empty text gives one empty part.
std::vector<std::string> split_parts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        // For the last part the count is npos, which makes substr take the rest of the text.
        parts.push_back(
            trim_lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) {
            return parts;
        }
        start = plus + 1;
    }
}

}  // namespace

bool is_hotkey_text(std::string_view text) {
    // The count rules out a key on its own, such as "f5", whatever the parser would make of it.
    if (text.empty() || split_parts(text).size() < 2) {
        return false;
    }
    return std::holds_alternative<Hotkey>(Hotkey::parse(text));
}

// The parsed form is compared only if both texts parse. If one of them does not, both fall back to
// the text comparison, where "Foo " equals "foo".
bool same_hotkey(std::string_view first, std::string_view second) {
    const std::optional<Hotkey> a = Hotkey::from_string(first);
    const std::optional<Hotkey> b = Hotkey::from_string(second);
    if (a && b) {
        return a->conflicts_with(*b);
    }
    return trim_lower(first) == trim_lower(second);
}

bool is_hotkey_setting(std::string_view dotted_key) {
    if (dotted_key == VOICE_HOTKEY_KEY) {
        return true;
    }
    if (dotted_key.starts_with("hotkeys.")) {
        // The bare prefix "hotkeys." names no entry and is turned down.
        return dotted_key.size() > std::string_view("hotkeys.").size();
    }
    if (dotted_key.starts_with("agents.") && dotted_key.ends_with(".hotkey")) {
        // agents.<key>.hotkey, with a key of its own
        const std::string_view middle =
            dotted_key.substr(std::string_view("agents.").size(),
                              dotted_key.size() - std::string_view("agents.").size() -
                                  std::string_view(".hotkey").size());
        return !middle.empty() && middle.find('.') == std::string_view::npos;
    }
    return false;
}

std::string hotkey_owner(std::string_view dotted_key) {
    if (dotted_key == VOICE_HOTKEY_KEY) {
        return "the voice hotkey";
    }
    // Must come before the general "hotkeys." branch, which would otherwise answer "the hotkey
    // show_floating_window".
    if (dotted_key == "hotkeys.show_floating_window" ||
        dotted_key == "hotkeys.SHOW_FLOATING_WINDOW") {
        return "the main hotkey";
    }
    if (dotted_key.starts_with("hotkeys.")) {
        return "the hotkey " + std::string(dotted_key.substr(std::string_view("hotkeys.").size()));
    }
    if (dotted_key.starts_with("agents.") && dotted_key.ends_with(".hotkey")) {
        const std::size_t start = std::string_view("agents.").size();
        return "the hotkey of agent " +
               std::string(dotted_key.substr(
                   start, dotted_key.size() - start - std::string_view(".hotkey").size()));
    }
    return std::string(dotted_key);
}

std::string hotkey_conflict_message(std::string_view text, std::string_view first_setting,
                                    std::string_view second_setting) {
    // Only the white space around the text is removed; its letter case is shown as the user wrote
    // it.
    return "Hotkey conflict: '" + std::string(utf8::trim(text)) + "' is used by both " +
           hotkey_owner(first_setting) + " and " + hotkey_owner(second_setting);
}

std::string_view hotkey_action_text(HotkeyAction action) {
    // There is no default label, so a compiler can warn when a new action lacks its text. The
    // return below serves values outside the enumeration.
    switch (action) {
        case HotkeyAction::SHOW_FLOATING_WINDOW:
            return "show_floating_window";
    }
    return "unknown";
}

// Hands out the table itself, not a copy.
const std::map<std::string, int, std::less<>>& valid_keys() {
    return keys::VK_CODES;
}

KeystrandHotkeyConfig::KeystrandHotkeyConfig()
    : hotkeys_(DEFAULT_HOTKEYS), logger_(setup_logger("keystrand_hotkey_config")) {}

std::optional<HotkeyConfig> KeystrandHotkeyConfig::get_hotkey_config(HotkeyAction action) const {
    auto it = hotkeys_.find(action);
    if (it == hotkeys_.end()) {
        return std::nullopt;
    }
    return it->second;
}

HotkeyConfigMap KeystrandHotkeyConfig::get_all_hotkey_configs() const {
    return hotkeys_;
}

bool KeystrandHotkeyConfig::validate_hotkey_string(const Value& hotkey_string) const {
    // A value that is not text, or is empty, fails here without a log line; set_hotkey_config logs
    // its own message for it.
    const std::string* text = hotkey_string.as_string();
    if (!text || text->empty()) {
        return false;
    }
    try {
        // Checked ahead of the parser so that a lone key gets this message and not one about an
        // invalid part.
        if (split_parts(*text).size() < 2) {
            logger_.error("Hotkey must have at least modifier+key: " + *text);
            return false;
        }
        auto parsed = Hotkey::parse(*text);
        if (const auto* failure = std::get_if<Hotkey::ParseFailure>(&parsed)) {
            logger_.error((failure->error == Hotkey::ParseError::INVALID_MODIFIER
                               ? "Invalid modifier: "
                               : "Invalid key: ") +
                          failure->part);
            return false;
        }
        // A missing "win" is only a warning. With the flags of VALID_MODIFIERS, "ctrl+alt+o" has 2
        // + 1 = 3, and 3 & 8 is 0, so it is logged and still accepted.
        if ((std::get<Hotkey>(parsed).modifiers() & VALID_MODIFIERS.at("win")) == 0) {
            logger_.warning("Keystrand-style hotkeys should use 'win' modifier: " + *text);
        }
        return true;
    } catch (const std::exception& e) {
        logger_.error("Error validating hotkey string " + *text + ": " + e.what());
        return false;
    }
}

bool KeystrandHotkeyConfig::has_hotkey_conflict(std::string_view hotkey_string,
                                                std::optional<HotkeyAction> exclude_action) const {
    for (const auto& [action, config] : hotkeys_) {
        // Leaving out the action being changed lets it take its own current hotkey again without
        // clashing with itself.
        if (exclude_action && action == *exclude_action) {
            continue;
        }
        // A disabled action keeps its text but does not block others from using it.
        if (config.enabled && same_hotkey(config.hotkey_string, hotkey_string)) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<HotkeyAction, HotkeyAction>> KeystrandHotkeyConfig::get_hotkey_conflicts()
    const {
    std::vector<std::pair<HotkeyAction, HotkeyAction>> conflicts;
    for (auto first = hotkeys_.begin(); first != hotkeys_.end(); ++first) {
        if (!first->second.enabled) {
            continue;
        }
        // Starting after the first entry avoids pairing an action with itself and reporting a pair
        // twice; the map's order puts the earlier action first.
        for (auto second = std::next(first); second != hotkeys_.end(); ++second) {
            if (second->second.enabled &&
                same_hotkey(first->second.hotkey_string, second->second.hotkey_string)) {
                conflicts.emplace_back(first->first, second->first);
            }
        }
    }
    return conflicts;
}

bool KeystrandHotkeyConfig::set_hotkey_config(HotkeyAction action, const Value& hotkey_string,
                                              std::optional<std::string> description, bool enabled,
                                              int priority) {
    // Taken before validation because the value may not be text, and the error message still has
    // to show it.
    const std::string shown = to_display_string(hotkey_string);
    const std::string action_text(hotkey_action_text(action));
    try {
        if (!validate_hotkey_string(hotkey_string)) {
            logger_.error("Invalid hotkey string: " + shown);
            return false;
        }
        // The pointer is not null here, since validation succeeds only for a value that holds
        // text.
        const std::string& text = *hotkey_string.as_string();
        // The conflict check also applies when the new configuration is to be stored disabled.
        if (has_hotkey_conflict(text, action)) {
            logger_.error("Hotkey conflict detected for: " + text);
            return false;
        }
        // The old description has to be read before the assignment below overwrites the entry.
        if (!description) {
            auto current = hotkeys_.find(action);
            description =
                current != hotkeys_.end() ? current->second.description : "Action: " + action_text;
        }
        // The text is stored as given, not normalised, so later comparisons must go through
        // same_hotkey and not compare strings.
        hotkeys_[action] = HotkeyConfig{action, text, *description, enabled, priority};
        logger_.info("Updated hotkey config for " + action_text + ": " + text);
        return true;
    } catch (const std::exception& e) {
        logger_.error("Failed to set hotkey config for " + action_text + ": " + e.what());
        return false;
    }
}

bool KeystrandHotkeyConfig::set_hotkey(HotkeyAction action, const Value& hotkey_string) {
    // The remaining parameters take their defaults: the description is kept, but the action
    // becomes enabled with priority 0, whatever it had before.
    return set_hotkey_config(action, hotkey_string);
}

bool KeystrandHotkeyConfig::load_from_config_manager(const SettingsReader& settings) {
    try {
        for (const auto& [name, value] : settings.get<keys::HotkeyTable>()) {
            // Both spellings lead to the same action. If the table holds both, they are applied in
            // table order and the last accepted one stays.
            if (name != "SHOW_FLOATING_WINDOW" && name != "show_floating_window") {
                continue;
            }
            const HotkeyAction action = HotkeyAction::SHOW_FLOATING_WINDOW;
            HotkeyConfig current = hotkeys_.at(action);
            // Only the text comes from the settings; the other fields are passed back unchanged.
            // The result is not examined, so a rejected entry is logged and the load still returns
            // true.
            set_hotkey_config(action, value, current.description, current.enabled,
                              current.priority);
        }
        logger_.info("Successfully loaded hotkey configurations from ConfigManager");
        return true;
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to load hotkey configurations from ConfigManager: ") +
                      e.what());
        return false;
    }
}

void KeystrandHotkeyConfig::reset_to_defaults() {
    hotkeys_ = DEFAULT_HOTKEYS;
    logger_.info("Reset hotkey configurations to defaults");
}

}  // namespace dorvella
