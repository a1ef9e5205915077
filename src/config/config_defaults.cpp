/*
 * Builds the default settings, lays one configuration over another and checks a configuration,
 * working on nested maps whose entries are named by dotted paths. The key table drives both the
 * defaults and the checks, so a key added there takes effect here without further code. Paths that
 * the table does not know are judged by name instead: as a section, a secret or an address. No
 * state is shared between the functions, and each result is a new object.
 */
#include "config/config_defaults.h"

#include <string_view>

#include "config/dotted_keys.h"
#include "config/secret_keys.h"
#include "config/settings_keys.h"
#include "config/url_form.h"

namespace dorvella {

namespace {

// The sections and sub-tables that hold settings: each must be a table.
constexpr std::string_view TABLES[] = {"hotkeys",
                                       "ai_services",
                                       "ui",
                                       "system",
                                       "agents",
                                       "providers",
                                       "auth",
                                       "voice",
                                       "llm",
                                       "processing",
                                       "ui.floating_window",
                                       "ui.system_tray"};

// Addresses of endpoints, under any table: the last segment of their key.
bool is_address_segment(std::string_view segment) {
    return segment == "base_url" || segment == "gateway_url" || segment == "ai_gateway_url" ||
           segment == "frontend_url";
}

// "providers.openai.base_url" gives "base_url"; a key without a dot is returned whole. The result
// points into the argument, which must outlive it.
std::string_view last_segment(std::string_view dotted_key) {
    const std::size_t dot = dotted_key.rfind('.');
    return dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1);
}

// Checks `value` at `path` and, when it is a table that passed, everything inside it.
void check_tree(const std::string& path, const Value& value, std::vector<std::string>& errors) {
    // The root has an empty path and no check of its own; only its entries are checked.
    if (!path.empty()) {
        const keys::KeyInfo* key = keys::find_key(path);
        // One error per failed value: the return keeps a rejected table from adding errors for its
        // contents.
        if (key != nullptr && !key->check.accepts(value)) {
            errors.push_back(path + ": " + key->check.describe());
            return;
        }
        if (key == nullptr) {
            for (std::string_view table : TABLES) {
                // With ui = 5 this reports "ui: must be a table".
                if (path == table && !value.is_map()) {
                    errors.push_back(path + ": must be a table");
                    return;
                }
            }
            const std::string_view segment = last_segment(path);
            if (is_secret_segment(segment) && !value.is_string()) {
                errors.push_back(path + ": API key must be a text");
                return;
            }
        }
        // Applies to keys of the table too, after their own check has passed. An address is a
        // leaf, so the walk ends here whether it is valid or not; a table in its place has no text
        // and is reported.
        if (is_address_segment(last_segment(path))) {
            const std::string* text = value.as_string();
            if (text == nullptr || !is_url_form(*text)) {
                errors.push_back(path + ": Invalid URL format");
            }
            return;
        }
    }
    if (const ValueMap* map = value.as_map()) {
        for (const auto& [key, item] : *map) {
            check_tree(path.empty() ? key : path + "." + key, item, errors);
        }
    }
}

}  // namespace

ValueMap get_default_configuration() {
    ValueMap defaults;
    for (const keys::KeyInfo& key : keys::key_table()) {
        if (!key.has_default) {
            continue;
        }
        if (!key.is_template) {
            // The result of split_key is used unchecked, so each name in the key table must be a
            // well-formed dotted key.
            put_at(defaults, *split_key(key.name), key.default_value({}), nullptr);
            continue;
        }
        // A template yields one entry for each known parameter, and the parameter also selects the
        // default value.
        for (std::string_view parameter : key.instances) {
            put_at(defaults, *split_key(keys::instantiate(key.name, parameter)),
                   key.default_value(parameter), nullptr);
        }
    }
    return defaults;
}

// Works on a copy of base. For example, {ui: {a: 1, b: 2}} under {ui: {b: 3}} gives {ui: {a: 1, b:
// 3}}.
ValueMap merge_configurations(const ValueMap& base, const ValueMap& override_map) {
    ValueMap merged = base;
    for (const auto& [key, value] : override_map) {
        Value* existing = merged.find(key);
        // Only two tables are merged; where just one side is a table, the override's value
        // replaces the other whole.
        if (existing != nullptr && existing->is_map() && value.is_map()) {
            *existing = Value(merge_configurations(*existing->as_map(), *value.as_map()));
        } else {
            merged.insert_or_assign(key, value);
        }
    }
    return merged;
}

std::pair<bool, std::vector<std::string>> validate_configuration(const ValueMap& configuration) {
    std::vector<std::string> errors;
    check_tree({}, Value(configuration), errors);
    const bool valid = errors.empty();
    return {valid, std::move(errors)};
}

}  // namespace dorvella
