#include "config/config_manager.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/dotted_keys.h"
#include "config/secret_keys.h"
#include "config/toml_codec.h"
#include "platform/atomic_file.h"
#include "platform/error_codes.h"
#include "platform/folder_handle.h"
#include "utils/logging.h"
#include "utils/uri.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

// Settings files are a few kilobytes; anything this large is not one.
constexpr std::uintmax_t MAX_SETTINGS_BYTES = 1024 * 1024;

constexpr LogCategory CONFIG = LogCategory::CONFIG;

// A path as UTF-8 text, whatever the platform's own encoding of paths.
std::string path_text(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The key as it may appear in a log line: each byte that is not part of well-formed UTF-8
// becomes one U+FFFD.
std::string printable(std::string_view text) {
    if (utf8::is_valid(text)) {
        return std::string(text);
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded d = utf8::decode(text, pos);
        if (d.valid) {
            out += text.substr(pos, d.length);
        } else {
            for (std::size_t i = 0; i < d.length; ++i) {
                utf8::append(out, utf8::REPLACEMENT_CHARACTER);
            }
        }
        pos += d.length;
    }
    return out;
}

// Missing and Failed are kept apart because they lead to opposite actions: with no file a save
// starts from an empty table and creates one, with an unreadable file it refuses, so the content
// on disk is not overwritten. `table` is filled just for Ok.
struct FileRead {
    enum class Status { Missing, Ok, Failed };
    Status status = Status::Missing;
    ValueMap table;
    std::string problem;  // for Failed: what went wrong, naming the file; never a value
};

constexpr const char* SETTINGS_NAME = "settings.toml";

// Reads and parses the settings file through its folder's handle, without touching secrets.
// `folder` null: the folder does not exist (so neither does the file), or `folder_problem`
// says why it is not used.
FileRead read_settings(const platform::FolderHandle* folder, const std::string& folder_problem,
                       const std::filesystem::path& file) {
    FileRead result;
    if (folder == nullptr) {
        if (!folder_problem.empty()) {
            result.status = FileRead::Status::Failed;
            result.problem = folder_problem;
        }
        return result;
    }
    const std::string name = path_text(file);
    platform::Result<std::string> text = folder->read_file(SETTINGS_NAME, MAX_SETTINGS_BYTES);
    if (!text) {
        if (text.error().code == platform::ERROR_CODE_FILE_NOT_FOUND) {
            return result;
        }
        result.status = FileRead::Status::Failed;
        result.problem = text.error().message;
        return result;
    }
    result.status = FileRead::Status::Failed;
    toml_codec::ParseResult parsed = toml_codec::parse(*text, name);
    if (!parsed.table) {
        const toml_codec::ParseError& e = parsed.error;
        result.problem = "cannot parse " + name;
        if (e.line > 0) {
            result.problem +=
                " at line " + std::to_string(e.line) + ", column " + std::to_string(e.column);
        }
        result.problem += ": " + e.reason;
        return result;
    }
    result.status = FileRead::Status::Ok;
    result.table = std::move(*parsed.table);
    return result;
}

// A change that has not reached the file yet. The value is kept in plain form, secrets included;
// sealing happens on a copy during a save.
struct PendingChange {
    std::string key;
    std::vector<std::string> segments;
    Value value;
    std::uint64_t serial = 0;  // changes with every set of the key
};

}  // namespace

struct ConfigManager::Impl {
    std::filesystem::path config_dir;
    std::filesystem::path settings_file;

    // The settings folder, opened once (by its path, the first time it exists) and from then on
    // reached only through its handle, so that it cannot be swapped underneath the program.
    mutable std::mutex folder_mutex;
    mutable std::optional<platform::FolderHandle> folder;

    // The opened folder; null when it does not exist yet or is not trusted (`problem` then
    // says why).
    const platform::FolderHandle* open_folder(std::string& problem) const {
        std::lock_guard lock(folder_mutex);
        if (!folder) {
            platform::Result<platform::FolderHandle> opened =
                platform::FolderHandle::open(config_dir);
            if (!opened) {
                if (opened.error().code != platform::ERROR_CODE_FILE_NOT_FOUND) {
                    problem = opened.error().message;
                }
                return nullptr;
            }
            folder.emplace(std::move(*opened));
        }
        return &*folder;
    }

    FileRead read_file() const {
        std::string problem;
        const platform::FolderHandle* handle = open_folder(problem);
        return read_settings(handle, problem, settings_file);
    }

    // Replaces settings.toml through the folder's handle.
    platform::Result<void> replace_file(const std::string& text) const {
        std::string problem;
        const platform::FolderHandle* handle = open_folder(problem);
        if (handle == nullptr) {
            return platform::OsError{
                platform::ERROR_CODE_PATH_NOT_FOUND, "open",
                problem.empty() ? "the settings folder " + path_text(config_dir) + " does not exist"
                                : problem};
        }
        return handle->replace_file(SETTINGS_NAME, text);
    }
    std::shared_ptr<platform::DataProtection> protection;
    Logger& logger = setup_logger("config_manager", LogCategory::CONFIG);

    // The one lock over the view, the pending changes and core_config.
    mutable std::shared_mutex mutex;
    ValueMap view;
    // Holds at most one entry per key, since setting a key again overwrites the value of its
    // entry.
    std::vector<PendingChange> pending;
    std::uint64_t next_serial = 1;
    ConfigurationBusinessLogic core_config;

    // Keeps two saves from writing the file at the same time; never held with `mutex` waiting.
    std::mutex save_mutex;

    std::mutex listener_mutex;
    std::function<void()> listener;

    // A stored secret as plain text: Base64 of a protected blob, opened; anything else (a key
    // typed into the file by hand) as is. Nothing when the value is a protected blob that does
    // not open (its key is lost, or it was made for another user): such a value is never taken
    // for plain text.
    std::optional<std::string> reveal(const std::string& stored) const {
        if (stored.empty()) {
            return stored;
        }
        QByteArray bytes =
            QByteArray::fromRawData(stored.data(), static_cast<qsizetype>(stored.size()));
        // Strict decoding: a text with a character outside Base64 yields no result and counts as
        // typed by hand. The lenient mode would skip such characters and decode the rest.
        auto decoded =
            QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty()) {
            return stored;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(decoded.decoded.constData());
        const std::span<const std::uint8_t> blob(data,
                                                 static_cast<std::size_t>(decoded.decoded.size()));
        // A key typed by hand may happen to be well-formed Base64. Its decoded bytes are then not
        // recognised as a protected blob, and the text is returned unchanged.
        if (!protection->is_protected(blob)) {
            return stored;
        }
        auto plain = protection->unprotect(blob);
        if (!plain) {
            return std::nullopt;
        }
        std::string text(plain->begin(), plain->end());
        if (!utf8::is_valid(text)) {
            return std::nullopt;
        }
        return text;
    }

    // The stored form of a secret: Base64 of its protected UTF-8 bytes.
    std::optional<std::string> seal(const std::string& plain) const {
        if (!protection) {
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(plain.data());
        auto blob = protection->protect(std::span<const std::uint8_t>(data, plain.size()));
        if (!blob) {
            return std::nullopt;
        }
        QByteArray raw(reinterpret_cast<const char*>(blob->data()),
                       static_cast<qsizetype>(blob->size()));
        return raw.toBase64().toStdString();
    }

    // Opens every secret in a tree read from the file. A secret that does not open is taken
    // out of the tree (the setting counts as missing) and its dotted key is added to
    // `unreadable`; the file itself keeps it, since a save only writes the keys it sets. A
    // reference to the keyring is replaced by the secret this run already read from there, or
    // else taken out and its key added to `in_keyring`, to be read there.
    void reveal_secrets(const std::string& path, Value& value, std::vector<std::string>& unreadable,
                        std::vector<std::string>& in_keyring) const {
        if (ValueMap* map = value.as_map()) {
            std::vector<std::string> dropped;
            for (auto& [key, item] : *map) {
                const std::string item_path = path.empty() ? key : path + "." + key;
                if (const std::string* s = item.as_string(); s && is_secret_segment(key)) {
                    if (KeyringVault::is_reference(*s)) {
                        if (auto known = vault->cached(item_path)) {
                            item = Value(std::move(*known));
                        } else {
                            dropped.push_back(key);
                            if (path.ends_with("[]")) {
                                unreadable.push_back(item_path);
                            } else {
                                in_keyring.push_back(item_path);
                            }
                        }
                    } else if (auto plain = reveal(*s)) {
                        item = Value(std::move(*plain));
                    } else {
                        dropped.push_back(key);
                        unreadable.push_back(item_path);
                    }
                } else {
                    reveal_secrets(item_path, item, unreadable, in_keyring);
                }
            }
            for (const std::string& key : dropped) {
                map->erase(key);
            }
        } else if (ValueList* list = value.as_list()) {
            // A list entry is never a secret of its own; tables inside it may hold some.
            for (Value& item : *list) {
                reveal_secrets(path + "[]", item, unreadable, in_keyring);
            }
        }
    }

    // Opens the secrets of a table read from the file; returns the keys whose secrets are to
    // be read from the keyring.
    std::vector<std::string> reveal_secrets(ValueMap& table) const {
        Value root(std::move(table));
        std::vector<std::string> unreadable;
        std::vector<std::string> in_keyring;
        reveal_secrets({}, root, unreadable, in_keyring);
        table = std::move(*root.as_map());
        for (const std::string& key : unreadable) {
            log_warning(logger,
                        "The protected value of '" + printable(key) + "' in " +
                            path_text(settings_file) +
                            " cannot be decrypted (its data-protection key is missing or "
                            "belongs to another user); the setting counts as missing and the "
                            "file keeps it",
                        CONFIG);
        }
        return in_keyring;
    }

    // Whether a pending change sets `key` or a table that holds it. Call with `mutex` held.
    bool pending_covers(const std::string& key) const {
        return std::any_of(pending.begin(), pending.end(), [&](const PendingChange& change) {
            return key == change.key ||
                   (key.starts_with(change.key) && key.size() > change.key.size() &&
                    key[change.key.size()] == '.');
        });
    }

    // A secret read from the keyring arrives in the view, unless a newer value waits to be
    // saved.
    void take_resolved(const std::string& key, const std::string& secret) {
        auto segments = split_key(key);
        if (!segments) {
            return;
        }
        std::unique_lock lock(mutex);
        if (!pending_covers(key)) {
            put_at(view, *segments, Value(secret), nullptr);
        }
    }

    // Puts one secret's stored form into the file, as long as the setting still holds that
    // secret (a newer value has its own store on the way).
    bool write_stored(const std::string& key, const std::string& stored,
                      const std::string& secret) {
        auto segments = split_key(key);
        if (!segments) {
            return false;
        }
        std::lock_guard save_lock(save_mutex);
        {
            std::shared_lock lock(mutex);
            const Value* now = find_at(view, key);
            const std::string* text = now != nullptr ? now->as_string() : nullptr;
            if (text == nullptr || *text != secret) {
                return true;
            }
        }
        FileRead read = read_file();
        if (read.status == FileRead::Status::Failed) {
            log_error(logger, "Configuration was not saved: " + read.problem, CONFIG);
            return false;
        }
        std::string problem;
        if (!put_at(read.table, *segments, Value(stored), &problem)) {
            log_error(logger,
                      "Configuration was not saved: '" + printable(key) +
                          "' cannot be stored: " + problem,
                      CONFIG);
            return false;
        }
        if (auto written = replace_file(toml_codec::write(read.table)); !written) {
            log_error(logger, "Configuration was not saved: " + written.error().message, CONFIG);
            return false;
        }
        return true;
    }

    // The secrets of the file (outside lists) that are not in the keyring yet: dotted key
    // and the secret the view holds for it.
    void collect_unmoved(const std::string& path, const ValueMap& table,
                         std::vector<std::pair<std::string, std::string>>& out) const {
        for (const auto& [key, item] : table) {
            const std::string item_path = path.empty() ? key : path + "." + key;
            if (const ValueMap* inner = item.as_map()) {
                collect_unmoved(item_path, *inner, out);
            } else if (const std::string* s = item.as_string(); s && is_secret_segment(key) &&
                                                                !s->empty() &&
                                                                !KeyringVault::is_reference(*s)) {
                const Value* plain = find_at(view, item_path);
                if (const std::string* text = plain != nullptr ? plain->as_string() : nullptr;
                    text != nullptr && !text->empty()) {
                    out.emplace_back(item_path, *text);
                }
            }
        }
    }

    // Held while the listener runs, so that replacing it waits for a call in progress.
    void notify_listener() {
        std::lock_guard lock(listener_mutex);
        if (listener) {
            listener();
        }
    }

    // Declared last: its worker calls into the members above, so it goes first.
    std::unique_ptr<KeyringVault> vault;

    // Protects every secret in a value about to be written. False when protection fails.
    bool seal_secrets(std::string_view segment, Value& value) const {
        // `segment` is the key right above the value. A false can leave the tree partly sealed, so
        // the caller has to give up that tree.
        if (const std::string* s = value.as_string()) {
            if (is_secret_segment(segment)) {
                auto sealed = seal(*s);
                if (!sealed) {
                    return false;
                }
                value = Value(std::move(*sealed));
            }
        } else if (ValueMap* map = value.as_map()) {
            for (auto& [key, item] : *map) {
                if (!seal_secrets(key, item)) {
                    return false;
                }
            }
        } else if (ValueList* list = value.as_list()) {
            for (Value& item : *list) {
                if (!seal_secrets({}, item)) {
                    return false;
                }
            }
        }
        return true;
    }

    // The view as it is read from the file now: secrets opened, pending changes laid over it.
    // Call with `mutex` held exclusively.
    void install_view(ValueMap fresh) {
        // Without this step a reload would hide changes that were set and not yet saved.
        for (const PendingChange& change : pending) {
            put_at(fresh, change.segments, change.value, nullptr);
        }
        view = std::move(fresh);
    }
};

ConfigManager::ConfigManager(std::optional<std::filesystem::path> config_dir,
                             std::shared_ptr<platform::DataProtection> protection,
                             std::shared_ptr<platform::SecretStorage> keyring)
    : impl_(std::make_unique<Impl>()) {
    if (!protection) {
        throw std::invalid_argument("ConfigManager needs a data protection");
    }
    Impl& d = *impl_;
    if (config_dir) {
        d.config_dir = *config_dir;
    } else {
        std::error_code ec;
        d.config_dir = std::filesystem::current_path(ec);
        if (ec) {
            d.config_dir = ".";
        }
    }
    d.settings_file = d.config_dir / "settings.toml";
    d.protection = std::move(protection);
    for (const char* section : {"hotkeys", "ai_services", "ui", "voice", "llm"}) {
        d.core_config.define_section(section);
    }
    d.vault = std::make_unique<KeyringVault>(
        std::move(keyring),
        KeyringVault::Hooks{
            [&d](const std::string& key, const std::string& secret) {
                d.take_resolved(key, secret);
            },
            [&d](const std::string& key, const std::string& stored, const std::string& secret) {
                return d.write_stored(key, stored, secret);
            },
            [&d](const std::string& secret) { return d.seal(secret); },
            [&d] { d.notify_listener(); }},
        d.logger);

    // Saves interrupted by a crash or a kill leave their temporary files beside the file.
    if (const std::size_t stale = platform::remove_stale_temporary_files(d.settings_file)) {
        log_info(d.logger,
                 "Removed " + std::to_string(stale) +
                     " temporary file(s) left by an interrupted save of " +
                     path_text(d.settings_file),
                 CONFIG);
    }

    FileRead read = d.read_file();
    std::vector<std::string> in_keyring;
    if (read.status == FileRead::Status::Ok) {
        in_keyring = d.reveal_secrets(read.table);
        std::unique_lock lock(d.mutex);
        d.view = std::move(read.table);
    } else if (read.status == FileRead::Status::Failed) {
        log_error(
            d.logger,
            "Configuration file could not be loaded, starting with empty settings: " + read.problem,
            CONFIG);
    }

    log_info(d.logger, "Configuration manager initialized", CONFIG);
    if (read.status != FileRead::Status::Missing) {
        log_info(d.logger, "Loading configuration from: " + path_text(d.settings_file), CONFIG);
        Value test_url = stored(keys::GatewayUrl::name);
        // A user name and password in the address stay out of the log.
        const std::string* url_text = test_url.as_string();
        log_info(
            d.logger,
            "Test config read - ai_gateway_url: " +
                (url_text != nullptr ? without_userinfo(*url_text) : to_display_string(test_url)),
            CONFIG);
    } else {
        log_info(d.logger, "Configuration file not found: " + path_text(d.settings_file), CONFIG);
    }
    d.vault->resolve(std::move(in_keyring));
}

// Defined here because Impl has to be a complete type to be deleted. Pending changes are dropped,
// so a caller that wants them on disk calls save() first.
ConfigManager::~ConfigManager() = default;

Value ConfigManager::get(std::string_view key, Value default_value) const {
    try {
        if (key.empty()) {
            return default_value;
        }
        // A shared lock, so readers do not block each other. The value is copied out under it and
        // is not affected by a later change.
        std::shared_lock lock(impl_->mutex);
        const Value* node = find_at(impl_->view, key);
        return node != nullptr ? *node : default_value;
    } catch (const std::exception& e) {
        log_error(impl_->logger, "Failed to get config key '" + printable(key) + "'", CONFIG,
                  {{"error", e.what()}});
        return default_value;
    }
}

// Takes effect for readers at once and on disk with the next successful save(). The key must be
// UTF-8 without empty segments: "ui.system_tray" splits into two, "ui..theme" is refused.
bool ConfigManager::set(std::string_view key, Value value) {
    Impl& d = *impl_;
    const std::string shown_key = printable(key);
    auto fail = [&](const std::string& reason) {
        log_error(d.logger, "Failed to set config key '" + shown_key + "'", CONFIG,
                  {{"error", reason}});
        log_error(d.logger, "Config key '" + shown_key + "' was not set: " + reason, CONFIG);
        return false;
    };
    try {
        if (!utf8::is_valid(key)) {
            return fail("the key is not valid UTF-8");
        }
        auto segments = split_key(key);
        if (!segments) {
            return fail("the key or one of its segments is empty");
        }
        std::string problem;
        // Tested now, so that a value TOML cannot hold is refused to the caller who sets it and
        // does not make a later save() fail.
        if (!toml_codec::is_writable(value, &problem)) {
            return fail(problem);
        }
        // Decided, and the text for the log made, before the value is moved into the pending list.
        // The test takes the value as well as the key, since a table can hold a secret inside.
        const bool secret = holds_secret(segments->back(), value);
        std::string shown_value = secret ? std::string() : to_display_string(value);
        {
            std::unique_lock lock(d.mutex);
            // The view gets its copy first; when the key cannot be placed there, nothing is added
            // to the pending list. The lock is released before the failure is logged.
            if (!put_at(d.view, *segments, value, &problem)) {
                lock.unlock();
                return fail(problem);
            }
            std::uint64_t serial = d.next_serial++;
            bool found = false;
            // A new value for a pending key replaces the old one, and the new serial tells a save
            // in progress that its copy is out of date.
            for (PendingChange& change : d.pending) {
                if (change.key == key) {
                    change.value = std::move(value);
                    change.serial = serial;
                    found = true;
                    break;
                }
            }
            if (!found) {
                d.pending.push_back(PendingChange{std::string(key), std::move(*segments),
                                                  std::move(value), serial});
            }
        }
        if (secret) {
            log_info(d.logger, "Set config key '" + shown_key + "'", CONFIG);
        } else {
            log_info(d.logger, "Set config key '" + shown_key + "' = " + shown_value, CONFIG);
        }
        return true;
    } catch (const std::exception& e) {
        return fail(std::string("unexpected failure: ") + exception_type_name(e));
    }
}

bool ConfigManager::save() {
    Impl& d = *impl_;
    auto fail = [&](const std::string& reason) {
        log_error(d.logger, "Configuration was not saved: " + reason, CONFIG);
        log_error(d.logger, "Failed to save configuration", CONFIG, {{"error", reason}});
        return false;
    };
    try {
        std::lock_guard save_lock(d.save_mutex);
        std::vector<PendingChange> changes;
        {
            std::shared_lock lock(d.mutex);
            changes = d.pending;
        }

        FileRead read = d.read_file();
        if (read.status == FileRead::Status::Failed) {
            return fail(read.problem);
        }
        ValueMap content = std::move(read.table);
        // Secrets for the keyring: the file keeps its value of them until the keyring holds
        // the new one (the vault then writes the reference), so a refused move loses nothing.
        const SecretLocation location = d.vault->location();
        const bool keyring_may_take =
            d.vault->has_keyring() && location != SecretLocation::FILE_NO_KEYRING;
        std::vector<std::pair<std::string, std::string>> to_keyring;
        std::vector<std::string> to_remove;
        for (PendingChange& change : changes) {
            const std::string* text = change.value.as_string();
            if (keyring_may_take && text != nullptr && is_secret_key(change.key)) {
                if (!text->empty()) {
                    to_keyring.emplace_back(change.key, *text);
                    continue;
                }
                to_remove.push_back(change.key);
            }
            if (!d.seal_secrets(change.segments.back(), change.value)) {
                return fail("the secret under '" + printable(change.key) +
                            "' could not be protected");
            }
            std::string problem;
            if (!put_at(content, change.segments, std::move(change.value), &problem)) {
                return fail("'" + printable(change.key) + "' cannot be stored: " + problem);
            }
        }

        if (location == SecretLocation::KEYRING) {
            // Secrets an older version kept in the file move now.
            std::vector<std::pair<std::string, std::string>> unmoved;
            {
                std::shared_lock lock(d.mutex);
                d.collect_unmoved({}, content, unmoved);
            }
            for (auto& entry : unmoved) {
                if (std::none_of(to_keyring.begin(), to_keyring.end(),
                                 [&](const auto& queued) { return queued.first == entry.first; })) {
                    to_keyring.push_back(std::move(entry));
                }
            }
        }

        std::string text;
        try {
            text = toml_codec::write(content);
        } catch (const std::invalid_argument& e) {
            return fail(std::string("the settings cannot be written as TOML: ") + e.what());
        }
        if (auto written = d.replace_file(text); !written) {
            return fail(written.error().message);
        }

        {
            std::unique_lock lock(d.mutex);
            std::erase_if(d.pending, [&](const PendingChange& change) {
                for (const PendingChange& saved : changes) {
                    if (saved.key == change.key) {
                        return saved.serial == change.serial;
                    }
                }
                return false;
            });
        }
        log_info(d.logger, "Configuration saved to " + path_text(d.settings_file), CONFIG);
        for (const std::string& key : to_remove) {
            d.vault->remove(key);
        }
        for (const auto& [key, secret] : to_keyring) {
            d.vault->store(key, secret);
        }
        return true;
    } catch (const std::exception& e) {
        return fail(std::string("unexpected failure: ") + exception_type_name(e));
    }
}

bool ConfigManager::reload() {
    Impl& d = *impl_;
    try {
        FileRead read = d.read_file();
        if (read.status == FileRead::Status::Failed) {
            log_error(d.logger, "Configuration was not reloaded: " + read.problem, CONFIG);
            log_error(d.logger, "Failed to reload configuration", CONFIG);
            return false;
        }
        std::vector<std::string> in_keyring = d.reveal_secrets(read.table);
        {
            std::unique_lock lock(d.mutex);
            d.install_view(std::move(read.table));
        }
        log_info(d.logger, "Configuration reloaded", CONFIG);
        d.vault->resolve(std::move(in_keyring));
        return true;
    } catch (const std::exception& e) {
        log_error(d.logger, "Failed to reload configuration", CONFIG, {{"error", e.what()}});
        return false;
    }
}

bool ConfigManager::validate() {
    Impl& d = *impl_;
    try {
        ConfigurationValidationResult result;
        {
            // Exclusive, although the view is just read: load_from_dict() fills `core_config`,
            // which the lock covers too. The result is kept outside the block so that the logging
            // runs unlocked.
            std::unique_lock lock(d.mutex);
            d.core_config.load_from_dict(d.view);
            result = d.core_config.validate_configuration();
        }
        if (!result.is_valid) {
            for (const std::string& error : result.errors) {
                log_error(d.logger, "Configuration validation error: " + error, CONFIG);
            }
            return false;
        }
        for (const std::string& warning : result.warnings) {
            log_error(d.logger, "Configuration warning: " + warning, CONFIG);
        }
        log_info(d.logger, "Configuration validation passed", CONFIG);
        return true;
    } catch (const std::exception& e) {
        log_error(d.logger, "Configuration validation failed", CONFIG, {{"error", e.what()}});
        return false;
    }
}

// The snapshot holds secrets in plain text; whoever writes it out has to seal them first, as
// export_configuration() does.
ValueMap ConfigManager::config() const {
    try {
        std::shared_lock lock(impl_->mutex);
        return impl_->view;
    } catch (const std::exception& e) {
        log_error(impl_->logger, "Failed to read the configuration snapshot", CONFIG,
                  {{"error", e.what()}});
        return {};
    }
}

// Takes no lock, since the path is set in the constructor and not changed later. The reference is
// good for as long as the manager lives.
const std::filesystem::path& ConfigManager::settings_file() const {
    return impl_->settings_file;
}

void ConfigManager::discard_pending_changes() {
    // Clears the list alone; the view still shows the dropped values until reload() replaces it.
    std::unique_lock lock(impl_->mutex);
    impl_->pending.clear();
}

// Needs no lock, as it uses the protection alone, which is fixed after construction. Nothing comes
// back when sealing fails or throws.
std::optional<std::string> ConfigManager::protect_secret(const std::string& plain) const {
    try {
        return impl_->seal(plain);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> ConfigManager::reveal_secret(const std::string& stored) const {
    try {
        if (KeyringVault::is_reference(stored)) {
            return std::nullopt;
        }
        return impl_->reveal(stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace dorvella

namespace dorvella {

SecretLocation ConfigManager::secret_location() const {
    return impl_->vault->location();
}

void ConfigManager::on_secrets_changed(std::function<void()> listener) {
    std::lock_guard lock(impl_->listener_mutex);
    impl_->listener = std::move(listener);
}

bool ConfigManager::wait_for_secrets(std::chrono::milliseconds timeout) {
    return impl_->vault->wait_idle(timeout);
}

bool ConfigManager::reading_secrets() const {
    return impl_->vault->resolving();
}

}  // namespace dorvella
