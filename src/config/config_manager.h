#pragma once

// The configuration store over `settings.toml`.
//
// Every component reads settings by dotted keys ("ui.floating_window.auto_focus"), records
// changes with `set`, and writes them back with `save`. Values are dorvella::Value: TOML tables
// become ValueMap in file order, arrays ValueList, dates and times DateTimeValue (canonical TOML
// text and kind), so every TOML type survives set/get/save.
//
// Saving is surgical: the file is read afresh, only the pending changes are applied (in the
// order each key was first set; a table is replaced whole), and the new text replaces the file
// atomically (temporary file in the same folder, flushed, renamed over it, permission bits
// kept). A settings file that exists but cannot be parsed is never overwritten.
//
// The folder is opened once (the first time it exists) and the file is read and replaced only
// through that handle (platform/folder_handle.h): a folder swapped in under the same path later
// is never read, and a settings.toml that is a link, another user's, or writable by others is
// refused at every read.
//
// Secrets (last key segment `api_key` or ending in `_api_key`) are plain text in memory. Where
// the desktop's keyring answers they are kept there and the file holds a reference to the item
// (keyring_vault.h: the keyring is only ever called on the vault's worker thread, so a save
// returns at once and the file's value changes once the keyring holds the secret; a reference
// is read into the view when the keyring answers, and `on_secrets_changed` says so).
// Otherwise, and for a keyring that refuses, they are written as Base64 of the data
// protection's blob; such a value moves into the keyring at the next save. A stored value without
// the protection's marker (a key typed into the file by hand) is read as plain text; one with the
// marker that does not open (a lost key file) counts as missing, with a warning, and is never taken
// for plain text nor rewritten. A secret's value never appears in a log line or an error text.
//
// Opening the store removes the temporary files that interrupted saves left beside the file.
//
// Thread safety: one lock guards the view and the pending changes; `get` (and the typed reads)
// and `config` may run on any thread while `set`, `save` and `reload` run on another.
// No operation throws to its caller.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration_business_logic.h"
#include "config/keyring_vault.h"
#include "config/settings_reader.h"
#include "platform/data_protection.h"
#include "platform/secret_storage.h"
#include "utils/value.h"

namespace dorvella {

class ConfigManager : public SettingsReader {
public:
    // `config_dir`: the folder holding settings.toml (the current working directory when
    // nothing). `protection`: the data protection for secrets; required (std::invalid_argument
    // when null). `keyring`: the desktop's keyring, null where the platform has none.
    ConfigManager(std::optional<std::filesystem::path> config_dir,
                  std::shared_ptr<platform::DataProtection> protection,
                  std::shared_ptr<platform::SecretStorage> keyring = nullptr);
    ~ConfigManager() override;

    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The value at the dotted key, or `default_value` when any segment is missing or a segment
    // on the way is not a table. A key may name a whole table (returned as a ValueMap).
    Value get(std::string_view key, Value default_value = {}) const;
    // The typed reads: get<keys::FontSize>().
    using SettingsReader::get;

    // get(key): what the typed reads of SettingsReader start from.
    Value stored(std::string_view key) const override { return get(key); }

    // Puts the value into the view (creating missing tables) and records it as a pending
    // change. True on success; false (nothing recorded) for an empty key, an empty segment or a
    // path through a non-table value.
    bool set(std::string_view key, Value value);

    // Writes the pending changes into the file. True when the file was written; false
    // otherwise, and the pending changes then stay.
    bool save();

    // Rebuilds the view from the file. Pending changes are kept (they are written by the next
    // save) and applied over the fresh view.
    bool reload();

    // Feeds the whole configuration to the section registry (`core_config`) and checks it;
    // logs each error. True for every file that could be read.
    bool validate();

    // A snapshot of the whole configuration: top-level name -> value, in file order.
    ValueMap config() const;

    // The settings file this store reads and writes (it may not exist).
    const std::filesystem::path& settings_file() const;

    // Forgets the changes set since the last save (after the file was replaced by a backup,
    // so that the next save does not write them over the restored values).
    void discard_pending_changes();

    // A secret in the form the file keeps it (Base64 of the data protection's blob), and back.
    // Nothing when it cannot be protected, or when a protected value does not open; a value
    // that is not protected comes back as it is.
    std::optional<std::string> protect_secret(const std::string& plain) const;
    std::optional<std::string> reveal_secret(const std::string& stored) const;

    // Where secrets saved now are kept.
    SecretLocation secret_location() const override;

    // Called (on a worker thread) when secrets read from the keyring arrived in the view, or
    // where secrets go changed. One listener; a later call replaces it.
    void on_secrets_changed(std::function<void()> listener);

    // Waits until the keyring work queued so far is done; false when `timeout` passed first.
    bool wait_for_secrets(std::chrono::milliseconds timeout);
    // Whether secrets the file keeps in the keyring are still being read (never blocks).
    bool reading_secrets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorvella
