/*
 * Turns a draft of dotted keys into one write of the settings file, then a signal for each changed
 * section. A commit filters the draft against the values in effect, nests what is left into tables
 * for the structural check, sets the keys in the configuration manager, saves, and only then
 * emits. The values live in the configuration manager, which reads and commits share, so a commit
 * that cannot set or save drops its pending values and reloads. The nesting and flattening helpers
 * convert between dotted keys and tables and touch no shared state.
 */
#include "config/settings_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/config_defaults.h"
#include "config/config_manager.h"
#include "config/dotted_keys.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

// Every section but OTHER, which stands for the keys outside them.
constexpr SettingsSection NAMED_SECTIONS[] = {
    SettingsSection::HOTKEYS, SettingsSection::AGENTS, SettingsSection::PROVIDERS,
    SettingsSection::UI,      SettingsSection::SYSTEM, SettingsSection::AI_SERVICES,
    SettingsSection::VOICE,
};

// Equal as settings values: numbers by value (1000 and 1000.0), everything else exactly.
bool same_value(const Value& a, const Value& b) {
    // Without this branch a draft holding 1000.0 over a stored 1000 could count as an edit and
    // cause a needless save and announcement.
    if (a.is_number() && b.is_number()) {
        return a.to_number() == b.to_number();
    }
    return a == b;
}

}  // namespace

// Apart from "other", these names must match the first segment of the keys, because
// settings_section_of finds a section by comparing against them.
std::string_view settings_section_name(SettingsSection section) {
    switch (section) {
        case SettingsSection::HOTKEYS:
            return "hotkeys";
        case SettingsSection::AGENTS:
            return "agents";
        case SettingsSection::PROVIDERS:
            return "providers";
        case SettingsSection::UI:
            return "ui";
        case SettingsSection::SYSTEM:
            return "system";
        case SettingsSection::AI_SERVICES:
            return "ai_services";
        case SettingsSection::VOICE:
            return "voice";
        case SettingsSection::OTHER:
            return "other";
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return "other";
}

SettingsSection settings_section_of(std::string_view dotted_key) {
    // Without a dot, find gives npos and substr keeps the whole key, so "ui" and "ui.x" both land
    // in UI. The whole segment must match: "uix.y" falls through to OTHER.
    const std::string_view first = dotted_key.substr(0, dotted_key.find('.'));
    for (SettingsSection section : NAMED_SECTIONS) {
        if (settings_section_name(section) == first) {
            return section;
        }
    }
    return SettingsSection::OTHER;
}

ValueMap nest_dotted_keys(const ValueMap& flat) {
    ValueMap root;
    for (const auto& [key, value] : flat) {
        // A key with an empty segment has no place in the tables (the store refuses to set it).
        const auto segments = split_key(key);
        if (!segments) {
            continue;
        }
        ValueMap* table = &root;
        // Walks all segments but the last, creating tables on the way. For "a.b.c" it steps
        // through a and b, and c is set below; a one-segment key skips the loop and goes straight
        // into root.
        for (std::size_t i = 0; i + 1 < segments->size(); ++i) {
            Value* next = table->find((*segments)[i]);
            // A plain value in the way is replaced by a table, so with "a" = 1 followed by "a.b" =
            // 2 the later key wins and the 1 is lost.
            if (next == nullptr || !next->is_map()) {
                table->insert_or_assign((*segments)[i], Value(ValueMap{}));
                next = table->find((*segments)[i]);
            }
            table = next->as_map();
        }
        table->insert_or_assign(segments->back(), value);
    }
    return root;
}

namespace {

// Goes depth first, carrying the path so far in `prefix`: {a: {b: 1, c: {d: 2}}} gives a.b = 1,
// then a.c.d = 2.
void flatten_into(const ValueMap& table, const std::string& prefix, ValueMap& out) {
    for (const auto& [key, value] : table) {
        const std::string dotted = prefix.empty() ? key : prefix + "." + key;
        if (const ValueMap* inner = value.as_map()) {
            flatten_into(*inner, dotted, out);
        } else {
            out.insert_or_assign(dotted, value);
        }
    }
}

}  // namespace

ValueMap flatten_to_dotted_keys(const ValueMap& nested) {
    ValueMap flat;
    flatten_into(nested, "", flat);
    return flat;
}

void SettingsStore::announce_all() {
    // Emits in the order of NAMED_SECTIONS; OTHER is not in that list.
    for (SettingsSection section : NAMED_SECTIONS) {
        emit changed(section);
    }
}

SettingsStore::SettingsStore(ConfigManager& config_manager, QObject* parent)
    : QObject(parent),
      config_manager_(config_manager),
      logger_(setup_logger("settings_store", LogCategory::CONFIG)) {
    // Queued connections look up the argument type at run time by the name the signal declares, so
    // the qualified name is registered before anything can connect.
    qRegisterMetaType<SettingsSection>("dorvella::SettingsSection");
}

SecretLocation SettingsStore::secret_location() const {
    return config_manager_.secret_location();
}

Value SettingsStore::stored(std::string_view dotted_key) const {
    // No default is filled in here, so the typed reads can tell an absent key and apply their own.
    return config_manager_.get(dotted_key);
}

Value SettingsStore::value(std::string_view dotted_key, const Value& fallback) const {
    // Built once, on the first call; C++ makes that initialization thread-safe, and the map is
    // const afterwards, so `default_value` may point into it.
    static const ValueMap defaults = get_default_configuration();
    const Value* default_value = find_at(defaults, dotted_key);
    return config_manager_.get(std::string(dotted_key),
                               default_value != nullptr ? *default_value : fallback);
}

SettingsDraft SettingsStore::changes(const SettingsDraft& draft) const {
    SettingsDraft changed;
    for (const auto& [key, wanted] : draft) {
        // Compares with the value in effect, not just the stored one: if a key missing from the
        // file has default 14, a draft of 14 is dropped and 15 is kept.
        if (!same_value(value(key), wanted)) {
            changed.insert_or_assign(key, wanted);
        }
    }
    return changed;
}

CommitResult SettingsStore::commit(const SettingsDraft& draft, const Validation& validation) {
    CommitResult result;
    try {
        // Must be worked out before any key is set, because it compares the draft with what the
        // configuration manager holds now.
        const SettingsDraft changed_keys = changes(draft);
        if (changed_keys.empty()) {
            result.ok = true;
            return result;
        }
        auto [valid, errors] = validate_configuration(nest_dotted_keys(changed_keys));
        // An empty std::function throws when called, so the optional check is tested first.
        if (validation) {
            // The pages' checks may find what the structural check found; each message once.
            for (std::string& message : validation(draft)) {
                if (std::find(errors.begin(), errors.end(), message) == errors.end()) {
                    errors.push_back(std::move(message));
                }
            }
        }
        // Leaves before the first set, so there are no pending values to undo.
        if (!errors.empty()) {
            log_warning(logger_, fmt::format("Settings not applied: {}", fmt::join(errors, "; ")),
                        LogCategory::CONFIG);
            result.errors = std::move(errors);
            return result;
        }
        for (const auto& [key, value] : changed_keys) {
            if (!config_manager_.set(key, value)) {
                // Keys set earlier in this loop are already pending; dropping them keeps a
                // half-applied draft from reaching a later save.
                config_manager_.discard_pending_changes();
                config_manager_.reload();
                result.errors.push_back("Could not set " + key);
                return result;
            }
        }
        if (!config_manager_.save()) {
            // The running program keeps following the file, which still holds the old values.
            config_manager_.discard_pending_changes();
            config_manager_.reload();
            result.errors.push_back("The settings file could not be saved");
            return result;
        }
        for (const auto& [key, value] : changed_keys) {
            const SettingsSection section = settings_section_of(key);
            // Lists each section once, at its first key: ui.a, voice.b, ui.c gives UI, VOICE.
            if (std::find(result.changed.begin(), result.changed.end(), section) ==
                result.changed.end()) {
                result.changed.push_back(section);
            }
        }
        result.ok = true;
        // Runs after the save, so a directly connected slot, which finishes before commit returns,
        // reads the new values.
        for (SettingsSection section : result.changed) {
            log_info(logger_,
                     fmt::format("Settings section changed: {}", settings_section_name(section)),
                     LogCategory::CONFIG);
            emit changed(section);
        }
        return result;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to commit settings: {}", e.what()),
                  LogCategory::CONFIG, {}, e);
        result.errors.push_back(std::string("Error applying settings: ") + e.what());
        return result;
    }
}

}  // namespace dorvella
