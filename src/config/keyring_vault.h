#pragma once

// Keeps the settings' secrets in the desktop's keyring where one answers, on a worker thread of
// its own, because a keyring call can wait for the user (a locked keyring is unlocked by a
// prompt) and must never hold up the main thread.
//
// settings.toml then holds a reference ("keyring:" followed by the dotted key) instead of the
// secret; the item is found by its attributes (application "dorvella", setting <dotted key>)
// and labelled "Dorvella Tool: <dotted key>". A secret that the keyring does not take (none
// answers, or it refuses: locked and the prompt cancelled) goes to the settings file in the
// data protection's form, as before, and the log says why. The file's value of a key changes
// only once its new home holds it: a failed move leaves the old value in place.
//
// The vault does not touch the file or the settings view itself: it hands what it found or
// stored to the functions it is given (the configuration store's), from its worker thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/secret_location.h"
#include "platform/secret_storage.h"

namespace dorvella {

class Logger;

class KeyringVault {
public:
    struct Hooks {
        // A secret read from the keyring for a key whose file value is a reference.
        std::function<void(const std::string& key, const std::string& secret)> resolved;
        // Puts `stored` (a reference or the data protection's form of `secret`) as the file's
        // value of `key`, leaving the rest of the file as it is, unless the setting no longer
        // holds `secret` (it was changed again meanwhile); false when the file was not written.
        std::function<bool(const std::string& key, const std::string& stored,
                           const std::string& secret)>
            write_stored;
        // The data protection's form of a secret; nothing when it cannot be made.
        std::function<std::optional<std::string>(const std::string& secret)> seal;
        // Where secrets go, or what the view holds, changed (called on the worker thread).
        std::function<void()> changed;
    };

    // `keyring`: null where the platform has none; then every secret stays in the file.
    KeyringVault(std::shared_ptr<platform::SecretStorage> keyring, Hooks hooks, Logger& logger);
    // Lets the queued work finish for up to a few seconds, then cancels what still waits for
    // the keyring (a prompt nobody answers) and joins the worker.
    ~KeyringVault();

    KeyringVault(const KeyringVault&) = delete;
    KeyringVault& operator=(const KeyringVault&) = delete;

    static constexpr std::string_view REFERENCE_PREFIX = "keyring:";
    static bool is_reference(std::string_view stored);
    static std::string reference_to(const std::string& key);

    // Whether the platform has a keyring at all (it may still not answer).
    bool has_keyring() const { return keyring_ != nullptr; }
    SecretLocation location() const { return location_.load(); }

    // A secret this vault read from, or put into, the keyring for `key` in this run.
    std::optional<std::string> cached(const std::string& key) const;

    // Reads the secrets of these keys from the keyring and hands each to `resolved`.
    void resolve(std::vector<std::string> keys);
    // Puts `secret` into the keyring (or the file when the keyring does not take it), then the
    // matching value into the file. A store of the same key that has not started yet is
    // replaced.
    void store(const std::string& key, const std::string& secret);
    // Removes the keyring's item of `key` (the file's value was already cleared).
    void remove(const std::string& key);

    // Waits until the queued work is done; false when `timeout` passed first.
    bool wait_idle(std::chrono::milliseconds timeout);
    // Whether secrets asked for by resolve() are still being read.
    bool resolving() const;

private:
    struct Job {
        enum class Kind { RESOLVE, STORE, REMOVE } kind;
        std::string key;
        std::string secret;
    };

    void _run();
    void _probe();
    void _resolve(const std::string& key);
    void _store(const std::string& key, const std::string& secret);
    void _remove(const std::string& key);
    void _store_in_file(const std::string& key, const std::string& secret, const std::string& why);
    void _set_location(SecretLocation location);
    void _notify();

    std::shared_ptr<platform::SecretStorage> keyring_;
    Hooks hooks_;
    Logger& logger_;
    std::atomic<SecretLocation> location_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    bool probed_ = false;
    int resolving_ = 0;
    std::map<std::string, std::string> cache_;
    std::thread worker_;
};

}  // namespace dorvella
