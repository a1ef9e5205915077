/*
 * Plays a keyring kept in memory. store, lookup and remove each lock the mutex, record the call
 * and pass through _gate, which lets them go on, gives an error or parks them until another thread
 * calls release() or cancel_all(); the maps are touched after that. All state sits behind the one
 * mutex, which the parked wait gives up, so a test can still script and inspect meanwhile.
 */
#include "fake_secret_storage.h"

#include "platform/error_codes.h"

namespace dorvella::testing {

using platform::OsError;

void FakeSecretStorage::set_mode(Mode mode) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
}

void FakeSecretStorage::release(bool unlock) {
    {
        const std::lock_guard lock(mutex_);
        // A counter, not a flag: each parked call waits for a change from the number it saw on
        // entry. With two calls parked at 0, one release makes it 1 and frees both; a call that
        // parks later starts from 1 and waits for 2.
        ++release_epoch_;
        release_unlocks_ = unlock;
        // Without an unlock the mode stays PROMPTS, so the next call parks again.
        if (unlock) {
            mode_ = Mode::ANSWERS;
        }
    }
    wake_.notify_all();
}

void FakeSecretStorage::cancel_all() {
    {
        const std::lock_guard lock(mutex_);
        ++cancel_epoch_;
    }
    wake_.notify_all();
}

std::optional<OsError> FakeSecretStorage::_gate(std::unique_lock<std::mutex>& lock,
                                                const char* function) {
    switch (mode_) {
        case Mode::ANSWERS:
            return std::nullopt;
        case Mode::ABSENT:
            return OsError{platform::ERROR_CODE_FILE_NOT_FOUND, function,
                           "The name org.freedesktop.secrets was not provided by any .service "
                           "files"};
        case Mode::REFUSES:
            return OsError{platform::ERROR_CODE_ACCESS_DENIED, function,
                           "the keyring refused the request (its unlock prompt was dismissed)"};
        case Mode::PROMPTS: {
            const int cancels = cancel_epoch_;
            const int releases = release_epoch_;
            // Counted after both epochs are read and before the wait gives up the lock, so a test
            // that sees waiting() at 1 knows that its release or cancel will reach this call.
            ++waiting_;
            wake_.notify_all();
            wake_.wait(lock,
                       [&] { return cancel_epoch_ != cancels || release_epoch_ != releases; });
            --waiting_;
            // Tested before the release: when both came before this thread woke, the call counts
            // as cancelled.
            if (cancel_epoch_ != cancels) {
                return OsError{platform::ERROR_CODE_OPERATION_ABORTED, function,
                               "Operation was cancelled"};
            }
            if (!release_unlocks_) {
                return OsError{platform::ERROR_CODE_ACCESS_DENIED, function,
                               "the keyring refused the request (its unlock prompt was "
                               "dismissed)"};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

platform::Result<void> FakeSecretStorage::available() {
    const std::lock_guard lock(mutex_);
    calls_.emplace_back("available");
    // Does not go through _gate, so it never waits: a locked keyring (REFUSES, PROMPTS) still
    // counts as available.
    if (mode_ == Mode::ABSENT) {
        return OsError{platform::ERROR_CODE_FILE_NOT_FOUND, "available",
                       "The name org.freedesktop.secrets was not provided by any .service files"};
    }
    return {};
}

platform::Result<void> FakeSecretStorage::store(const std::string& name, const std::string& label,
                                                const std::string& secret) {
    std::unique_lock lock(mutex_);
    // Recorded ahead of the gate, so parked and refused calls show in calls() too.
    calls_.push_back("store " + name);
    if (auto error = _gate(lock, "store")) {
        return *error;
    }
    items_[name] = secret;
    labels_[name] = label;
    return {};
}

platform::Result<std::optional<std::string>> FakeSecretStorage::lookup(const std::string& name) {
    std::unique_lock lock(mutex_);
    calls_.push_back("lookup " + name);
    if (auto error = _gate(lock, "lookup")) {
        return *error;
    }
    auto it = items_.find(name);
    // An unknown name is a success holding no value, not an error.
    if (it == items_.end()) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(it->second);
}

platform::Result<void> FakeSecretStorage::remove(const std::string& name) {
    std::unique_lock lock(mutex_);
    calls_.push_back("remove " + name);
    if (auto error = _gate(lock, "remove")) {
        return *error;
    }
    items_.erase(name);
    labels_.erase(name);
    return {};
}

std::map<std::string, std::string> FakeSecretStorage::items() const {
    const std::lock_guard lock(mutex_);
    return items_;
}

std::map<std::string, std::string> FakeSecretStorage::labels() const {
    const std::lock_guard lock(mutex_);
    return labels_;
}

void FakeSecretStorage::put(const std::string& name, const std::string& secret) {
    const std::lock_guard lock(mutex_);
    // Bypasses the gate and the record, and leaves labels_ alone: an item put here has no label
    // unless a store gave it one.
    items_[name] = secret;
}

std::vector<std::string> FakeSecretStorage::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

int FakeSecretStorage::waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

}  // namespace dorvella::testing
