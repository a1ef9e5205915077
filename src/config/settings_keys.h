#pragma once

// The settings keys: one struct per key of `settings.toml`, giving its dotted name, its type,
// its default and its check. Readers ask a settings reader for a key, never for a string with a
// default of their own:
//
//     const int debounce = settings.get<keys::DebounceMs>();
//     const std::string prompt = settings.get<keys::AgentPrompt>("polish");
//
// A value that is missing, of another type, or fails the key's check is answered with the
// default. Keys of tables the user extends (`agents.<key>.*`, `providers.<id>.api_key`,
// `hotkeys.<action>`) are templates: a pattern with one `{}` and a default for each parameter.
//
// Adding a setting: add its struct here and to ALL_KEYS (or ALL_TEMPLATES) below; the
// defaults, the checks of a draft and of an imported file, and the typed reads follow. A key
// with a `message` is also checked by the settings dialog's validator as the user edits.
//
// The namespace `keys` also holds the virtual-key table of the hotkeys
// (platform_integration/key_definitions.h); the settings keys are the structs below.

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/agent_defaults.h"
#include "config/settings_check.h"
#include "utils/value.h"

namespace dorvella::keys {

// The base of a key: its value type. `has_default` is false for keys the program has no value
// of its own for (endpoint addresses, secrets, model ids): the defaults leave them out and the
// typed read answers the empty value of the type. `message` is what the settings dialog says
// when an edit fails the check (empty: the dialog does not check the key itself).
template <typename T>
struct Key {
    using Type = T;
    static constexpr bool has_default = true;
    static constexpr std::string_view message{};
};

template <typename T>
struct KeyWithoutDefault : Key<T> {
    static constexpr bool has_default = false;
    static T default_value() { return T{}; }
};

// ---- hotkeys ------------------------------------------------------------------------------

// The whole `hotkeys` table: the global hotkey manager registers exactly what it holds.
struct HotkeyTable : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "hotkeys";
    static constexpr Check check = table();
};

// `hotkeys.<action>`; only the settings dialog has a default ("win+alt+o" for
// show_floating_window).
struct ActionHotkey : Key<std::string> {
    static constexpr std::string_view pattern = "hotkeys.{}";
    static constexpr Check check = hotkey();
    static constexpr std::array<std::string_view, 1> instances = {"show_floating_window"};
    static constexpr std::string_view show_floating_window_default = "win+alt+o";
    static std::string default_value(std::string_view action) {
        return std::string(action == "show_floating_window" ? show_floating_window_default : "");
    }
};

// ---- the floating window and the tray -----------------------------------------------------

struct CursorOffsetX : Key<int> {
    static constexpr std::string_view name = "ui.cursor_offset_x";
    static constexpr Check check = whole(-1000, 1000);
    static int default_value() { return 10; }
};

struct CursorOffsetY : Key<int> {
    static constexpr std::string_view name = "ui.cursor_offset_y";
    static constexpr Check check = whole(-1000, 1000);
    static int default_value() { return -10; }
};

struct BoundaryMargin : Key<int> {
    static constexpr std::string_view name = "ui.boundary_margin";
    static constexpr Check check = whole(0, 1000);
    static int default_value() { return 20; }
};

// The interface's language: the system locale's ("system"), English or Simplified Chinese.
struct InterfaceLanguage : Key<std::string> {
    static constexpr std::string_view name = "ui.language";
    static constexpr Check check = choice({"system", "en", "zh_CN"},
                                          "Language must be 'system', 'en' or 'zh_CN'");
    static constexpr std::string_view message = "Language must be 'system', 'en' or 'zh_CN'";
    static std::string default_value() { return "system"; }
};

struct Theme : Key<std::string> {
    static constexpr std::string_view name = "ui.floating_window.theme";
    static constexpr Check check = choice({"dark", "light"}, "Theme must be 'dark' or 'light'");
    static constexpr std::string_view message = "Theme must be 'dark' or 'light'";
    static std::string default_value() { return "dark"; }
};

struct Transparency : Key<double> {
    static constexpr std::string_view name = "ui.floating_window.transparency";
    static constexpr Check check = number(0, 100);
    static constexpr std::string_view message = "Transparency must be between 0 and 100";
    static double default_value() { return 0.9; }
};

struct FontSize : Key<int> {
    static constexpr std::string_view name = "ui.floating_window.font_size";
    static constexpr Check check = whole(8, 24);
    static constexpr std::string_view message = "Font size must be between 8 and 24";
    static int default_value() { return 14; }
};

struct AutoFocus : Key<bool> {
    static constexpr std::string_view name = "ui.floating_window.auto_focus";
    static constexpr Check check = boolean();
    static constexpr std::string_view message = "Auto focus must be true or false";
    static bool default_value() { return true; }
};

// The floating window's own table, handed to the window as it is when it changes.
struct FloatingWindowTable : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "ui.floating_window";
    static constexpr Check check = table();
};

struct BlurRadius : Key<double> {
    static constexpr std::string_view name = "ui.floating_window.blur_radius";
    static constexpr Check check = number(0, 100);
    static double default_value() { return 5.0; }
};

struct ShowNotifications : Key<bool> {
    static constexpr std::string_view name = "ui.system_tray.show_notifications";
    static constexpr Check check = boolean();
    static constexpr std::string_view message = "System tray settings must be true or false";
    static bool default_value() { return true; }
};

// Whether the main hotkey opens the window on the text selected in the application in front.
struct UseSelection : Key<bool> {
    static constexpr std::string_view name = "ui.use_selection";
    static constexpr Check check = boolean();
    static bool default_value() { return true; }
};

// Whether the recent answers are kept in the user's state folder for the next start (else in
// memory only).
struct HistoryOnDisk : Key<bool> {
    static constexpr std::string_view name = "ui.history_on_disk";
    static constexpr Check check = boolean();
    static bool default_value() { return false; }
};

struct MinimizeToTray : Key<bool> {
    static constexpr std::string_view name = "ui.system_tray.minimize_to_tray";
    static constexpr Check check = boolean();
    static constexpr std::string_view message = "System tray settings must be true or false";
    static bool default_value() { return true; }
};

// ---- the system ---------------------------------------------------------------------------

struct AutoStart : Key<bool> {
    static constexpr std::string_view name = "system.auto_start";
    static constexpr Check check = boolean();
    static constexpr std::string_view message = "System settings must be true or false";
    static bool default_value() { return false; }
};

struct DebugMode : Key<bool> {
    static constexpr std::string_view name = "system.debug_mode";
    static constexpr Check check = boolean();
    static constexpr std::string_view message = "System settings must be true or false";
    static bool default_value() { return false; }
};

// ---- text processing ----------------------------------------------------------------------

// How long typing must pause before the text is processed, in milliseconds.
struct DebounceMs : Key<int> {
    static constexpr std::string_view name = "processing.debounce_ms";
    static constexpr Check check = whole(0, 60000);
    static int default_value() { return 800; }
};

// ---- agents -------------------------------------------------------------------------------

// The whole `agents` section, in file order: names the agents of the user's own.
struct AgentTable : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "agents";
    static constexpr Check check = table();
};

// One agent's own table, `agents.<key>`.
struct Agent : Key<ValueMap> {
    static constexpr std::string_view pattern = "agents.{}";
    static constexpr Check check = table();
    static constexpr bool has_default = false;
    static constexpr std::array<std::string_view, 0> instances = {};
    static ValueMap default_value(std::string_view) { return {}; }
};

inline constexpr std::array<std::string_view, 3> BUILTIN_AGENT_KEYS = {
    BUILTIN_AGENTS[0].key, BUILTIN_AGENTS[1].key, BUILTIN_AGENTS[2].key};

struct AgentName : Key<std::string> {
    static constexpr std::string_view pattern = "agents.{}.name";
    static constexpr Check check = text();
    static constexpr auto instances = BUILTIN_AGENT_KEYS;
    static std::string default_value(std::string_view agent) {
        const auto builtin = builtin_agent(agent);
        return builtin ? std::string(builtin->display_name) : std::string();
    }
};

struct AgentEnabled : Key<bool> {
    static constexpr std::string_view pattern = "agents.{}.enabled";
    static constexpr Check check = boolean();
    static constexpr auto instances = BUILTIN_AGENT_KEYS;
    static bool default_value(std::string_view) { return true; }
};

// The stored prompt; a built-in agent's default is its own prompt. (What runs when the stored
// one is blank: effective_agent_prompt.)
struct AgentPrompt : Key<std::string> {
    static constexpr std::string_view pattern = "agents.{}.prompt";
    static constexpr Check check = text();
    static constexpr auto instances = BUILTIN_AGENT_KEYS;
    static std::string default_value(std::string_view agent) {
        const auto builtin = builtin_agent(agent);
        return builtin ? std::string(builtin->prompt) : std::string();
    }
};

struct AgentTemperature : Key<double> {
    static constexpr std::string_view pattern = "agents.{}.temperature";
    static constexpr Check check = number(0, 2);
    static constexpr auto instances = BUILTIN_AGENT_KEYS;
    static double default_value(std::string_view) { return DEFAULT_AGENT_TEMPERATURE; }
};

struct AgentMaxTokens : Key<int> {
    static constexpr std::string_view pattern = "agents.{}.max_tokens";
    static constexpr Check check = whole(1, 1000000);
    static constexpr auto instances = BUILTIN_AGENT_KEYS;
    static int default_value(std::string_view) { return DEFAULT_AGENT_MAX_TOKENS; }
};

// An agent's own hotkey; empty: none. Any text: the hotkey grammar is judged where it is
// edited and where it is registered, so that a text it refuses is reported by name.
struct AgentHotkey : Key<std::string> {
    static constexpr std::string_view pattern = "agents.{}.hotkey";
    static constexpr Check check = text();
    static constexpr std::array<std::string_view, 0> instances = {};
    static std::string default_value(std::string_view) { return {}; }
};

// Whether the agent's hotkey rewrites the selection without the window.
struct AgentReplaceDirectly : Key<bool> {
    static constexpr std::string_view pattern = "agents.{}.replace_directly";
    static constexpr Check check = boolean();
    static constexpr std::array<std::string_view, 0> instances = {};
    static bool default_value(std::string_view) { return false; }
};

// The pair of languages the built-in translation agent translates between
// (`agents.translation.languages`); without it, the user's language and English
// (services/ai/translation_target.h).
struct AgentLanguages : KeyWithoutDefault<ValueList> {
    static constexpr std::string_view pattern = "agents.{}.languages";
    static constexpr Check check = list();
    static constexpr std::array<std::string_view, 0> instances = {};
    static ValueList default_value(std::string_view) { return {}; }
};

// ---- providers and endpoints --------------------------------------------------------------

struct ProviderApiKey : Key<std::string> {
    static constexpr std::string_view pattern = "providers.{}.api_key";
    static constexpr Check check = text("API key must be a text");
    static constexpr std::array<std::string_view, 3> instances = {"deepseek", "openai", "qwen"};
    static std::string default_value(std::string_view) { return {}; }
};

// The whole `providers` section (provider id -> its table).
struct ProviderTable : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "providers";
    static constexpr Check check = table();
};

// The whole `ai_services` section.
struct AiServicesTable : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "ai_services";
    static constexpr Check check = table();
};

struct GatewayUrl : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "ai_services.ai_gateway_url";
    // The start-up check judges the address (config_validator.h); a read takes any text.
    static constexpr Check check = text();
};

struct GatewayApiKey : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "ai_services.ai_gateway_api_key";
    static constexpr Check check = text("API key must be a text");
};

// Whether answers are shown as they arrive.
struct Streaming : Key<bool> {
    static constexpr std::string_view name = "ai_services.streaming";
    static constexpr Check check = boolean();
    static bool default_value() { return true; }
};

// The chat model chosen, in the order the model registry looks for one.
struct CurrentModel : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "ai_services.current_model";
    static constexpr Check check = text();
};
struct LlmCurrentModel : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "llm.current_model";
    static constexpr Check check = text();
};
struct LlmConfigModel : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "llm.config.model";
    static constexpr Check check = text();
};
struct DeepseekModel : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "ai_services.providers.deepseek.model";
    static constexpr Check check = text();
};

// The model tables (model id -> description), in the order the registry looks for one.
struct LlmAvailableModels : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "llm.available_models";
    static constexpr Check check = table();
};
struct AvailableModels : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "ai_services.available_models";
    static constexpr Check check = table();
};

// The model servers the user adds (`ai_services.custom_providers.<id>.*`: name, base_url,
// api_key, enabled); read in services/ai/provider_settings.
struct CustomProviders : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "ai_services.custom_providers";
    static constexpr Check check = table();
};

// The proxy of the chat client: "system" (also when absent), "none", or an address; its form
// is judged where it is edited (services/ai/provider_settings.h, proxy_setting_problem).
struct NetworkProxy : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "network.proxy";
    static constexpr Check check = text("The proxy must be a text");
};

// The provider settings of the AI services (`ai_services.providers.<id>.*`).
struct ServiceProviders : KeyWithoutDefault<ValueMap> {
    static constexpr std::string_view name = "ai_services.providers";
    static constexpr Check check = table();
};

struct FrontendUrl : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "auth.frontend_url";
    static constexpr Check check = text();
};

// ---- voice --------------------------------------------------------------------------------

struct VoiceEnabled : Key<bool> {
    static constexpr std::string_view name = "voice.enabled";
    static constexpr Check check = boolean();
    static bool default_value() { return true; }
};

// A modifier combination: a bare key would be taken from every application.
struct VoiceHotkey : Key<std::string> {
    static constexpr std::string_view name = "voice.hotkey";
    static constexpr Check check = hotkey();
    static constexpr std::string_view default_text = "win+alt+v";
    static std::string default_value() { return std::string(default_text); }
};

// "auto" lets the speech service detect the language.
struct VoiceLanguage : Key<std::string> {
    static constexpr std::string_view name = "voice.language";
    static constexpr Check check = text();
    static std::string default_value() { return "auto"; }
};

// Seconds after which a recording ends by itself.
struct VoiceMaxRecordingTime : Key<int> {
    static constexpr std::string_view name = "voice.max_recording_time";
    static constexpr Check check = whole(5, 600);
    static int default_value() { return 60; }
};

struct VoiceApiTimeout : Key<int> {
    static constexpr std::string_view name = "voice.api_timeout";
    static constexpr Check check = whole(1, 600);
    static int default_value() { return 14; }
};

struct VoiceAutoStopSilence : Key<double> {
    static constexpr std::string_view name = "voice.auto_stop_silence";
    static constexpr Check check = number(0, 60);
    static double default_value() { return 2.0; }
};

struct VoiceAudioQuality : Key<std::string> {
    static constexpr std::string_view name = "voice.audio_quality";
    static constexpr Check check = text();
    static std::string default_value() { return "standard"; }
};

// The dictation's own key; without it the OpenAI provider key serves.
struct VoiceApiKey : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "voice.openai_api_key";
    static constexpr Check check = text("API key must be a text");
};

// The gateway of the realtime speech API; without it, the AI services' gateway.
struct VoiceGatewayUrl : KeyWithoutDefault<std::string> {
    static constexpr std::string_view name = "ai_gateway_url";
    static constexpr Check check = text();
};

// ---- the table ----------------------------------------------------------------------------

template <typename... K>
struct KeyList {
    template <typename F>
    static void for_each(F&& f) {
        (f.template operator()<K>(), ...);
    }
};

using ALL_KEYS =
    KeyList<HotkeyTable, CursorOffsetX, CursorOffsetY, BoundaryMargin, InterfaceLanguage, Theme, Transparency,
            FontSize, AutoFocus, FloatingWindowTable, BlurRadius, ShowNotifications, UseSelection,
            HistoryOnDisk, MinimizeToTray, AutoStart, DebugMode, DebounceMs, AgentTable,
            ProviderTable, AiServicesTable, GatewayUrl, GatewayApiKey, Streaming, CurrentModel,
            LlmCurrentModel, LlmConfigModel, DeepseekModel, LlmAvailableModels, AvailableModels,
            CustomProviders, NetworkProxy, ServiceProviders, FrontendUrl, VoiceEnabled, VoiceHotkey,
            VoiceLanguage, VoiceMaxRecordingTime, VoiceApiTimeout, VoiceAutoStopSilence,
            VoiceAudioQuality, VoiceApiKey, VoiceGatewayUrl>;

using ALL_TEMPLATES =
    KeyList<ActionHotkey, Agent, AgentName, AgentEnabled, AgentPrompt, AgentTemperature,
            AgentMaxTokens, AgentHotkey, AgentReplaceDirectly, AgentLanguages, ProviderApiKey>;

template <typename K>
concept FixedKey = requires {
    { K::name } -> std::convertible_to<std::string_view>;
    { K::default_value() } -> std::convertible_to<typename K::Type>;
};

template <typename K>
concept KeyTemplate = requires(std::string_view p) {
    { K::pattern } -> std::convertible_to<std::string_view>;
    { K::default_value(p) } -> std::convertible_to<typename K::Type>;
};

// The dotted key of a template for one parameter ("agents.{}.prompt", "polish" gives
// "agents.polish.prompt").
std::string instantiate(std::string_view pattern, std::string_view parameter);

// The parameter when `dotted_key` is an instance of `pattern` (the parameter holds no dot).
std::optional<std::string> parameter_of(std::string_view pattern, std::string_view dotted_key);

// One row of the table, for the parts that go through every key (the defaults, the checks of
// a draft and of an imported file). `name` is the dotted name, or the pattern of a template.
struct KeyInfo {
    std::string_view name;
    bool is_template = false;
    Check check;
    std::string_view message;
    bool has_default = true;
    // The default as a settings value; a template's for one parameter.
    std::function<Value(std::string_view parameter)> default_value;
    // The parameters a template has defaults for (the built-in agents, the providers).
    std::vector<std::string_view> instances;
};

// Every key and template, in the order of ALL_KEYS, then ALL_TEMPLATES.
const std::vector<KeyInfo>& key_table();

// The row of a dotted key (the first fixed key of that name, else the first template it is an
// instance of, with the parameter put into `parameter`); nullptr for a key the table lacks.
const KeyInfo* find_key(std::string_view dotted_key, std::string* parameter = nullptr);

// ---- values of the key types --------------------------------------------------------------

template <typename T>
std::optional<T> decode(const Value& value);

template <>
inline std::optional<bool> decode<bool>(const Value& value) {
    return value.is_bool() ? std::optional<bool>(*value.as_bool()) : std::nullopt;
}
template <>
inline std::optional<int> decode<int>(const Value& value) {
    const std::optional<double> n = value.to_number();
    if (!n || *n < -2147483648.0 || *n > 2147483647.0 ||
        *n != static_cast<double>(static_cast<std::int64_t>(*n))) {
        return std::nullopt;
    }
    return static_cast<int>(*n);
}
template <>
inline std::optional<double> decode<double>(const Value& value) {
    return value.to_number();
}
template <>
inline std::optional<std::string> decode<std::string>(const Value& value) {
    const std::string* text = value.as_string();
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}
template <>
inline std::optional<ValueList> decode<ValueList>(const Value& value) {
    const ValueList* list = value.as_list();
    return list != nullptr ? std::optional<ValueList>(*list) : std::nullopt;
}
template <>
inline std::optional<ValueMap> decode<ValueMap>(const Value& value) {
    const ValueMap* map = value.as_map();
    return map != nullptr ? std::optional<ValueMap>(*map) : std::nullopt;
}

// The stored value as the key's type, when it passes the key's check.
template <typename K>
std::optional<typename K::Type> checked(const Value& stored) {
    if (stored.is_null() || !K::check.accepts(stored)) {
        return std::nullopt;
    }
    return decode<typename K::Type>(stored);
}

// A template's value inside the table of one parameter: for "agents.{}.prompt", the entry
// "prompt" of one agent's own table, when it passes the check.
template <KeyTemplate K>
std::optional<typename K::Type> checked_in(const ValueMap& parameter_table) {
    constexpr std::string_view pattern = K::pattern;
    constexpr std::size_t at = pattern.find("{}");
    static_assert(at != std::string_view::npos && at + 3 < pattern.size());
    const Value* value = parameter_table.find(pattern.substr(at + 3));
    return value != nullptr ? checked<K>(*value) : std::nullopt;
}

}  // namespace dorvella::keys
