/*
 * Builds the default settings tree, lays one settings tree over another, and checks a tree that
 * may come from outside. The check first makes sure that the known sections are tables, then looks
 * into those that are present, and last walks the tree for secrets and addresses. Its findings
 * gather in one shared list, so a single run can report several errors together. A missing key is
 * no error; it counts as unset.
 */
#include "config/config_defaults.h"

#include <string_view>

#include "config/agent_defaults.h"
#include "config/hotkey_config.h"
#include "config/secret_keys.h"
#include "config/url_form.h"

namespace dorvella {

namespace {

ValueMap agent_defaults(const BuiltinAgent& agent) {
    return ValueMap{{"name", Value(std::string(agent.display_name))},
                    {"enabled", Value(true)},
                    {"prompt", Value(std::string(agent.prompt))},
                    {"temperature", Value(DEFAULT_AGENT_TEMPERATURE)},
                    {"max_tokens", Value(DEFAULT_AGENT_MAX_TOKENS)}};
}

ValueMap agents_defaults() {
    ValueMap agents;
    for (const BuiltinAgent& agent : BUILTIN_AGENTS) {
        agents.insert_or_assign(std::string(agent.key), Value(agent_defaults(agent)));
    }
    return agents;
}

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// Collects errors instead of stopping at the first. The field checks accept a missing key and
// complain about a present value of the wrong type or range. `prefix` ends in a dot, so "system."
// and "debug_mode" are reported as "system.debug_mode".
class Checker {
public:
    void section(const ValueMap& root, const char* name) {
        const Value* value = root.find(name);
        if (value != nullptr && !value->is_map()) {
            errors.push_back(std::string(name) + ": must be a table");
        }
    }

    // Null both for a missing entry and for one that is not a table. Callers skip either case, so
    // section() has to report the wrong type beforehand.
    const ValueMap* table(const ValueMap& root, std::string_view name) {
        const Value* value = root.find(name);
        return value != nullptr ? value->as_map() : nullptr;
    }

    void boolean(const ValueMap& table, const std::string& prefix, const char* key) {
        const Value* value = table.find(key);
        if (value != nullptr && !value->is_bool()) {
            errors.push_back(prefix + key + ": must be true or false");
        }
    }

    void number(const ValueMap& table, const std::string& prefix, const char* key, double low,
                double high, bool whole) {
        const Value* value = table.find(key);
        if (value == nullptr) {
            return;
        }
        const auto n = value->to_number();
        // `!n` stands first because the later tests read `*n`. Both bounds are allowed: a
        // temperature of 2 passes, while 2.5 gives "must be a number from 0 to 2". With `whole`
        // the value has to be stored as an integer, so a font size of 14.0 is refused.
        if (!n || value->is_bool() || (whole && !value->is_int()) || *n < low || *n > high) {
            errors.push_back(prefix + key + ": must be " + (whole ? "a whole number" : "a number") +
                             " from " + shown(low) + " to " + shown(high));
        }
    }

    void text(const ValueMap& table, const std::string& prefix, const char* key) {
        const Value* value = table.find(key);
        if (value != nullptr && !value->is_string()) {
            errors.push_back(prefix + key + ": must be a text");
        }
    }

    // Every secret and every address below `value`, at any depth.
    void secrets_and_urls(const std::string& path, const Value& value) {
        const ValueMap* map = value.as_map();
        if (map == nullptr) {
            return;
        }
        for (const auto& [key, item] : *map) {
            const std::string item_path = path + "." + key;
            // A secret that is not a text is reported once and not entered, so a table under such
            // a key yields one error however much it holds.
            if (is_secret_segment(key) && !item.is_string()) {
                errors.push_back(item_path + ": API key must be a text");
            } else if (key == "base_url" || key == "gateway_url" || key == "ai_gateway_url" ||
                       key == "frontend_url") {
                const std::string* s = item.as_string();
                if (s == nullptr || !is_url_form(*s)) {
                    errors.push_back(item_path + ": Invalid URL format");
                }
            } else {
                secrets_and_urls(item_path, item);
            }
        }
    }

    std::vector<std::string> errors;

private:
    // std::to_string() writes six decimals: 0.5 becomes "0.500000" and then "0.5". 1000000 becomes
    // "1000000.000000", loses the zeros after the point and then the point itself, which has kept
    // the zeros of the whole part from being erased.
    static std::string shown(double n) {
        std::string s = std::to_string(n);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') {
            s.pop_back();
        }
        return s;
    }
};

}  // namespace

ValueMap get_default_configuration() {
    return ValueMap{
        {"hotkeys", Value(ValueMap{{"show_floating_window", Value("win+alt+o")}})},
        {"ui", Value(ValueMap{
                   {"cursor_offset_x", Value(10)},
                   {"cursor_offset_y", Value(-10)},
                   {"boundary_margin", Value(20)},
                   {"floating_window", Value(ValueMap{{"theme", Value("dark")},
                                                      {"transparency", Value(0.9)},
                                                      {"font_size", Value(14)},
                                                      {"auto_focus", Value(true)}})},
                   {"system_tray", Value(ValueMap{{"show_notifications", Value(true)},
                                                  {"minimize_to_tray", Value(true)}})},
               })},
        {"system", Value(ValueMap{{"auto_start", Value(false)}, {"debug_mode", Value(false)}})},
        {"agents", Value(agents_defaults())},
        {"providers", Value(ValueMap{{"deepseek", Value(ValueMap{{"api_key", Value("")}})},
                                     {"openai", Value(ValueMap{{"api_key", Value("")}})},
                                     {"qwen", Value(ValueMap{{"api_key", Value("")}})}})},
        {"processing", Value(ValueMap{{"debounce_ms", Value(800)}})},
    };
}

ValueMap merge_configurations(const ValueMap& base, const ValueMap& override_map) {
    // Works on a copy, so neither argument changes. With {ui: {a: 1, b: 2}} as base and {ui: {b:
    // 3, c: 4}} on top, the result is {ui: {a: 1, b: 3, c: 4}}.
    ValueMap merged = base;
    for (const auto& [key, value] : override_map) {
        Value* existing = merged.find(key);
        // Both sides must be tables to be merged. A list is replaced as a whole, and a table gives
        // way to a plain value laid over it.
        if (existing != nullptr && existing->is_map() && value.is_map()) {
            *existing = Value(merge_configurations(*existing->as_map(), *value.as_map()));
        } else {
            merged.insert_or_assign(key, value);
        }
    }
    return merged;
}

std::pair<bool, std::vector<std::string>> validate_configuration(const ValueMap& configuration) {
    Checker check;
    for (const char* name : {"hotkeys", "ai_services", "ui", "system", "agents", "providers",
                             "auth", "voice", "llm", "processing"}) {
        // Has to run before the table() calls below, which pass over a section of the wrong type
        // in silence. With `ui = 5` the one error is "ui: must be a table".
        check.section(configuration, name);
    }

    if (const ValueMap* hotkeys = check.table(configuration, "hotkeys")) {
        const KeystrandHotkeyConfig grammar;
        for (const auto& [action, value] : *hotkeys) {
            const std::string* text = value.as_string();
            if (text == nullptr || blank(*text) || !grammar.validate_hotkey_string(value)) {
                check.errors.push_back("hotkeys." + action + ": Invalid hotkey format");
            }
        }
    }
    if (const ValueMap* ui = check.table(configuration, "ui")) {
        check.section(*ui, "floating_window");
        check.section(*ui, "system_tray");
        if (const ValueMap* window = check.table(*ui, "floating_window")) {
            const std::string prefix = "ui.floating_window.";
            check.number(*window, prefix, "transparency", 0, 100, false);
            check.number(*window, prefix, "font_size", 8, 24, true);
            check.boolean(*window, prefix, "auto_focus");
            const Value* theme = window->find("theme");
            if (theme != nullptr && !(theme->is_string() && (*theme->as_string() == "dark" ||
                                                             *theme->as_string() == "light"))) {
                check.errors.push_back(prefix + "theme: Theme must be 'dark' or 'light'");
            }
        }
        if (const ValueMap* tray = check.table(*ui, "system_tray")) {
            check.boolean(*tray, "ui.system_tray.", "minimize_to_tray");
            check.boolean(*tray, "ui.system_tray.", "show_notifications");
        }
    }
    if (const ValueMap* system = check.table(configuration, "system")) {
        check.boolean(*system, "system.", "auto_start");
        check.boolean(*system, "system.", "debug_mode");
    }
    if (const ValueMap* agents = check.table(configuration, "agents")) {
        for (const auto& [key, value] : *agents) {
            const std::string prefix = "agents." + key + ".";
            const ValueMap* agent = value.as_map();
            // Agents of the user's own are checked like the built-in ones. An entry that is no
            // table has no fields to look at, so the loop moves on.
            if (agent == nullptr) {
                check.errors.push_back("agents." + key + ": must be a table");
                continue;
            }
            check.text(*agent, prefix, "name");
            check.text(*agent, prefix, "prompt");
            check.boolean(*agent, prefix, "enabled");
            check.number(*agent, prefix, "temperature", 0, 2, false);
            check.number(*agent, prefix, "max_tokens", 1, 1000000, true);
        }
    }
    for (const auto& [key, value] : configuration) {
        // secrets_and_urls() judges the entries below the value it is given, not that value's own
        // key, so a secret at the top level is tested here.
        if (is_secret_segment(key) && !value.is_string()) {
            check.errors.push_back(key + ": API key must be a text");
        }
        check.secrets_and_urls(key, value);
    }
    // Read before the list is moved out; a moved-from vector no longer tells whether there were
    // errors.
    const bool valid = check.errors.empty();
    return {valid, std::move(check.errors)};
}

}  // namespace dorvella
