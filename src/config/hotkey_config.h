#pragma once

// The settings-side model of the global hotkeys: the hotkey actions, the default hotkey of
// each, the grammar of a hotkey text ("win+alt+o": modifiers, then one key, joined by "+",
// white space and letter case ignored) with user-facing log messages, and conflict detection.
// The settings dialog loads it from the configuration store and writes hotkeys back as
// `hotkeys.<action>`.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings_keys.h"
#include "config/settings_reader.h"
#include "utils/logging.h"
#include "utils/value.h"

namespace dorvella {

enum class HotkeyAction { SHOW_FLOATING_WINDOW };

// "show_floating_window": the action's name as a key of the `hotkeys` table.
std::string_view hotkey_action_text(HotkeyAction action);

struct HotkeyConfig {
    HotkeyAction action = HotkeyAction::SHOW_FLOATING_WINDOW;
    std::string hotkey_string;
    std::string description;
    bool enabled = true;
    int priority = 0;

    bool operator==(const HotkeyConfig&) const = default;
};

using HotkeyConfigMap = std::map<HotkeyAction, HotkeyConfig>;

// The dictation hotkey (`voice.hotkey`) when the settings name none: a modifier combination,
// so that no application loses a plain key to it.
inline constexpr std::string_view DEFAULT_VOICE_HOTKEY = keys::VoiceHotkey::default_text;

inline const HotkeyConfigMap DEFAULT_HOTKEYS = {
    {HotkeyAction::SHOW_FLOATING_WINDOW,
     HotkeyConfig{HotkeyAction::SHOW_FLOATING_WINDOW,
                  std::string(keys::ActionHotkey::show_floating_window_default),
                  "Show/hide floating input window", true, 10}},
};

// Modifier names and their flags.
inline const std::map<std::string, int, std::less<>> VALID_MODIFIERS = {
    {"win", 8}, {"ctrl", 2}, {"alt", 1}, {"shift", 4}};

// Key names and their virtual-key codes: the one key table (platform_integration/key_definitions.h)
// that the hotkey manager registers with.
const std::map<std::string, int, std::less<>>& valid_keys();
inline const std::map<std::string, int, std::less<>>& VALID_KEYS = valid_keys();

// Whether a text follows the hotkey grammar (modifiers, then one key); logs nothing.
bool is_hotkey_text(std::string_view text);

// True when two hotkey texts press the same combination ("Win+Alt+'" and "win + alt + quote");
// texts that are no hotkeys are compared trimmed and ignoring letter case.
bool same_hotkey(std::string_view first, std::string_view second);

// The settings that hold a hotkey, by dotted key: the `hotkeys` table's entries, the voice
// hotkey and each agent's own (`agents.<key>.hotkey`).
inline constexpr std::string_view VOICE_HOTKEY_KEY = "voice.hotkey";
bool is_hotkey_setting(std::string_view dotted_key);
// Who a hotkey setting belongs to, for the user: "the main hotkey", "the voice hotkey", "the
// hotkey of agent polish", "the hotkey show_history".
std::string hotkey_owner(std::string_view dotted_key);

// A hotkey setting and its text.
using NamedHotkey = std::pair<std::string, std::string>;
// "Hotkey conflict: '{text}' is used by both {first's owner} and {second's owner}".
std::string hotkey_conflict_message(std::string_view text, std::string_view first_setting,
                                    std::string_view second_setting);

class KeystrandHotkeyConfig {
public:
    KeystrandHotkeyConfig();

    std::optional<HotkeyConfig> get_hotkey_config(HotkeyAction action) const;
    HotkeyConfigMap get_all_hotkey_configs() const;

    // Stores a validated, conflict-free hotkey. Without a description the action's current one
    // is kept ("Action: {action}" for an action without configuration).
    bool set_hotkey_config(HotkeyAction action, const Value& hotkey_string,
                           std::optional<std::string> description = {}, bool enabled = true,
                           int priority = 0);
    bool set_hotkey(HotkeyAction action, const Value& hotkey_string);

    // True when the value is a text of the hotkey grammar; logs why not.
    bool validate_hotkey_string(const Value& hotkey_string) const;

    // True when an enabled action other than `exclude_action` uses the same hotkey
    // (same_hotkey).
    bool has_hotkey_conflict(std::string_view hotkey_string,
                             std::optional<HotkeyAction> exclude_action = {}) const;
    // Each pair of enabled actions with equal hotkey texts, once, the earlier action first.
    std::vector<std::pair<HotkeyAction, HotkeyAction>> get_hotkey_conflicts() const;

    // Takes the `hotkeys` table of the store; rejected entries keep the previous configuration.
    bool load_from_config_manager(const SettingsReader& settings);

    void reset_to_defaults();

private:
    HotkeyConfigMap hotkeys_;
    Logger& logger_;
};

}  // namespace dorvella
