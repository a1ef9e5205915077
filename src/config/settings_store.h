#pragma once

// The one way settings change while the program runs: a draft of edits is committed to the
// store, which validates it, writes it with one save of `settings.toml`, and then announces,
// by section, what really changed. Running components (the hotkey manager, the AI services,
// the floating window, start at login) listen to `changed` and read the store; nothing reacts
// to an edit that is not committed.
//
// A draft maps dotted keys ("hotkeys.show_floating_window", "agents.polish.prompt") to the
// values the user chose. A draft entry that equals what the store holds (or, for a key the
// file lacks, the default the program uses for it) is no change: it is neither written nor
// announced. The file keeps its format, keys and order; only changed keys are set.
//
// Reads of values may run on any thread; commits and the announcements run on the main thread.
// Components that follow a section connect to `changed` themselves.

#include <QMetaType>
#include <QObject>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_reader.h"
#include "utils/value.h"

namespace dorvella {

class ConfigManager;
class Logger;

// The parts of the settings that running components follow separately.
enum class SettingsSection {
    HOTKEYS,      // hotkeys.*
    AGENTS,       // agents.*
    PROVIDERS,    // providers.*
    UI,           // ui.*
    SYSTEM,       // system.*
    AI_SERVICES,  // ai_services.*
    VOICE,        // voice.*
    OTHER,        // anything else
};

// "hotkeys", "agents", "providers", "ui", "system", "ai_services", "voice", "other".
std::string_view settings_section_name(SettingsSection section);
// The section a dotted key belongs to (its first segment).
SettingsSection settings_section_of(std::string_view dotted_key);

// Dotted key -> value, in the order the user made the edits.
using SettingsDraft = ValueMap;

// What a commit did.
struct CommitResult {
    bool ok = false;
    // Why nothing was written: validation messages, or the failed save.
    std::vector<std::string> errors;
    // The sections that changed, in the order of their first changed key.
    std::vector<SettingsSection> changed;
};

class SettingsStore : public QObject, public SettingsReader {
    Q_OBJECT

public:
    // More checks of a draft (the settings pages' own); messages, empty when the draft is good.
    using Validation = std::function<std::vector<std::string>(const SettingsDraft& draft)>;

    // `config_manager` must outlive the store.
    explicit SettingsStore(ConfigManager& config_manager, QObject* parent = nullptr);

    ConfigManager& config_manager() const { return config_manager_; }

    // The stored value at a dotted key; the typed reads (`get<keys::FontSize>()`) start from it.
    // Like the reads of the configuration manager, safe on any thread.
    Value stored(std::string_view dotted_key) const override;
    SecretLocation secret_location() const override;

    // The value in effect for a dotted key: the stored one, else the program's default
    // (config_defaults.h), else `fallback`.
    Value value(std::string_view dotted_key, const Value& fallback = Value()) const;

    // The draft's entries that differ from the values in effect, in draft order.
    SettingsDraft changes(const SettingsDraft& draft) const;
    bool differs(const SettingsDraft& draft) const { return !changes(draft).empty(); }

    // A draft without changes is committed at once (nothing is checked, written or announced).
    // Otherwise validates the draft's changes (the structural check of every section, then
    // `validation` over the whole draft); when valid, sets every changed key, saves the file once
    // and emits `changed` once per changed section. Nothing is written when a check fails. After
    // a failed save the draft's values are dropped and the file is read again (when it can be
    // read); the failure is reported and nothing is announced.
    CommitResult commit(const SettingsDraft& draft, const Validation& validation = {});

    // Announces every section as changed: the file was replaced as a whole (a backup restored),
    // and the running components read it again.
    void announce_all();

signals:
    // A committed draft changed keys of this section; the store already holds the new values.
    void changed(dorvella::SettingsSection section);

private:
    ConfigManager& config_manager_;
    Logger& logger_;
};

// The flat dotted keys as nested tables, in order ("a.b" = 1 gives {a: {b: 1}}).
ValueMap nest_dotted_keys(const ValueMap& flat);
// The nested tables as dotted keys of their values, in order; empty tables give nothing.
ValueMap flatten_to_dotted_keys(const ValueMap& nested);

}  // namespace dorvella

Q_DECLARE_METATYPE(dorvella::SettingsSection)
