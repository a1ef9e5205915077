/*
 * Moves keyring calls, which can block, onto one worker thread. The public methods queue jobs
 * under mutex_; the worker probes the keyring once, then runs the jobs one by one in queue order
 * with the lock released. Secrets that were read or stored go into the cache, and the hooks,
 * called on the worker thread, pass results on to the owner. Where the keyring does not answer or
 * turns a secret down, the secret is sealed and written to the settings file instead. Without a
 * keyring object no worker exists and nothing is queued.
 */
#include "config/keyring_vault.h"

#include <fmt/format.h>

#include <utility>

#include "platform/error_codes.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

constexpr LogCategory SECURITY = LogCategory::SECURITY;

// How long closing the store waits for secrets still on their way into the keyring.
constexpr std::chrono::seconds SHUTDOWN_GRACE{3};

std::string label_for(const std::string& key) {
    return "Dorvella Tool: " + key;
}

}  // namespace

KeyringVault::KeyringVault(std::shared_ptr<platform::SecretStorage> keyring, Hooks hooks,
                           Logger& logger)
    : keyring_(std::move(keyring)),
      hooks_(std::move(hooks)),
      logger_(logger),
      location_(keyring_ ? SecretLocation::CHECKING : SecretLocation::FILE_NO_KEYRING) {
    if (keyring_) {
        // Started in the body, when all members are initialised, because _run uses them straight
        // away.
        worker_ = std::thread([this] { _run(); });
    }
}

KeyringVault::~KeyringVault() {
    if (!worker_.joinable()) {
        return;
    }
    // The wait comes before stopping_ is set: once that flag is up, the worker takes no further
    // job and queued secrets would be dropped.
    if (!wait_idle(SHUTDOWN_GRACE)) {
        log_warning(logger_,
                    "The desktop keyring did not finish in time; secrets not yet stored there "
                    "keep their previous value in the settings file",
                    SECURITY);
    }
    {
        // Changing the flag under the mutex keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A call may be just about to start when cancel_all() runs; keep cancelling until the
    // worker has left.
    std::unique_lock lock(mutex_);
    while (busy_) {
        // The lock is released around the cancel call because the worker needs it to finish its
        // job and clear busy_. Each round then waits at most 50 ms before cancelling again.
        lock.unlock();
        keyring_->cancel_all();
        lock.lock();
        idle_.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    // The thread must have ended before the members it uses are destroyed.
    worker_.join();
}

bool KeyringVault::is_reference(std::string_view stored) {
    return stored.starts_with(REFERENCE_PREFIX);
}

std::string KeyringVault::reference_to(const std::string& key) {
    return std::string(REFERENCE_PREFIX) + key;
}

// Returns a copy made under the lock. No value means that the key is not in the cache, whether its
// lookup is still pending, failed or was never requested.
std::optional<std::string> KeyringVault::cached(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void KeyringVault::resolve(std::vector<std::string> keys) {
    if (keys.empty()) {
        return;
    }
    if (!keyring_) {
        for (const std::string& key : keys) {
            log_warning(logger_,
                        fmt::format("'{}' is kept in a desktop keyring, which this system does not "
                                    "have; the setting counts as missing",
                                    key),
                        SECURITY);
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        for (std::string& key : keys) {
            jobs_.push_back(Job{Job::Kind::RESOLVE, std::move(key), {}});
            // Counted when queued, so resolving() is true while the job still waits for its turn.
            ++resolving_;
        }
    }
    wake_.notify_all();
}

void KeyringVault::store(const std::string& key, const std::string& secret) {
    if (!keyring_) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        bool replaced = false;
        // A store still in the queue takes the new secret and keeps its place: "a" followed by "b"
        // for one key ends as a single job with "b". A job the worker has already taken is no
        // longer in the queue, so the new secret gets a job of its own behind it.
        for (Job& job : jobs_) {
            if (job.kind == Job::Kind::STORE && job.key == key) {
                job.secret = secret;
                replaced = true;
            }
        }
        if (!replaced) {
            jobs_.push_back(Job{Job::Kind::STORE, key, secret});
        }
    }
    wake_.notify_all();
}

void KeyringVault::remove(const std::string& key) {
    if (!keyring_) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Drops waiting stores of the key, which would otherwise write a secret that is about to
        // be removed. The removal is queued even so, because the keyring may hold an item from
        // earlier.
        std::erase_if(
            jobs_, [&](const Job& job) { return job.kind == Job::Kind::STORE && job.key == key; });
        cache_.erase(key);
        jobs_.push_back(Job{Job::Kind::REMOVE, key, {}});
    }
    wake_.notify_all();
}

bool KeyringVault::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!keyring_) {
        return true;
    }
    // probed_ is part of the condition because, before the worker has started, the queue can be
    // empty and busy_ false although the probe is still to come. The result is false when the time
    // runs out.
    return idle_.wait_for(lock, timeout, [&] { return probed_ && jobs_.empty() && !busy_; });
}

bool KeyringVault::resolving() const {
    const std::lock_guard lock(mutex_);
    return resolving_ > 0;
}

void KeyringVault::_run() {
    {
        const std::lock_guard lock(mutex_);
        busy_ = true;
    }
    // Runs without the lock, so callers can queue jobs meanwhile. Those jobs wait until the probe
    // has settled the location that the handlers consult.
    _probe();
    std::unique_lock lock(mutex_);
    probed_ = true;
    while (true) {
        // The lock is held from here until the next job is taken, so a waiter in wait_idle sees
        // busy_ and the queue in a consistent state.
        busy_ = false;
        idle_.notify_all();
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Tested ahead of the queue, so jobs still waiting at shutdown are dropped and not run.
        if (stopping_) {
            break;
        }
        // The job leaves the queue before the lock is released, so store() and remove() can edit
        // the queue without touching the one in progress.
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            switch (job.kind) {
                case Job::Kind::RESOLVE:
                    _resolve(job.key);
                    {
                        const std::lock_guard done(mutex_);
                        --resolving_;
                    }
                    break;
                case Job::Kind::STORE:
                    _store(job.key, job.secret);
                    break;
                case Job::Kind::REMOVE:
                    _remove(job.key);
                    break;
            }
        } catch (const std::exception& e) {
            log_error(logger_, fmt::format("Keyring work for '{}' failed", job.key), SECURITY, {},
                      e);
        }
        lock.lock();
    }
    // The loop is left with the lock held. Lookups still queued will not run, so none may count as
    // pending.
    resolving_ = 0;
    if (!jobs_.empty()) {
        log_warning(logger_,
                    fmt::format("{} keyring task(s) dropped at exit; the settings file keeps the "
                                "previous values",
                                jobs_.size()),
                    SECURITY);
        jobs_.clear();
    }
    busy_ = false;
    // Wakes the destructor, which waits for busy_ to become false.
    idle_.notify_all();
}

void KeyringVault::_probe() {
    platform::Result<void> answer = keyring_->available();
    if (answer) {
        log_info(logger_, "API keys are stored in the desktop keyring (Secret Service)", SECURITY);
        _set_location(SecretLocation::KEYRING);
    } else {
        log_warning(logger_,
                    fmt::format("No Secret Service answers on the session bus ({}); API keys are "
                                "stored in the settings file, encrypted",
                                answer.error().message),
                    SECURITY);
        _set_location(SecretLocation::FILE_NO_KEYRING);
    }
}

void KeyringVault::_resolve(const std::string& key) {
    // Only a keyring that did not answer the probe is skipped; after a refused store, lookups are
    // still tried.
    if (location() == SecretLocation::FILE_NO_KEYRING) {
        log_warning(logger_,
                    fmt::format("'{}' is kept in the desktop keyring, which does not answer; the "
                                "setting counts as missing",
                                key),
                    SECURITY);
        return;
    }
    platform::Result<std::optional<std::string>> found = keyring_->lookup(key);
    // Two levels of failure are kept apart: the outer result tells that the keyring could not be
    // read, the inner optional that it has no such item.
    if (!found) {
        log_warning(logger_,
                    fmt::format("'{}' is kept in the desktop keyring, which could not be read "
                                "({}); the setting counts as missing",
                                key, found.error().message),
                    SECURITY);
        return;
    }
    if (!*found) {
        log_warning(logger_,
                    fmt::format("'{}' is kept in the desktop keyring, which has no such item; the "
                                "setting counts as missing",
                                key),
                    SECURITY);
        return;
    }
    {
        // The cache is filled before the hook runs, so code reacting to the hook finds the value.
        // The lock ends with this block, which lets a hook call cached().
        const std::lock_guard lock(mutex_);
        cache_[key] = **found;
    }
    hooks_.resolved(key, **found);
    // Sent although the location has not changed, because a setting that counted as missing now
    // has its value.
    _notify();
}

void KeyringVault::_store(const std::string& key, const std::string& secret) {
    if (location() == SecretLocation::FILE_NO_KEYRING) {
        _store_in_file(key, secret, {});
        return;
    }
    // The keyring comes first and the reference in the settings file second, so the file does not
    // point at an item that was not stored.
    platform::Result<void> stored = keyring_->store(key, label_for(key), secret);
    if (!stored) {
        const bool refused = stored.error().code == platform::ERROR_CODE_ACCESS_DENIED;
        // Only a denied access changes the location. For other errors the current one is passed
        // back in, which changes nothing and sends no notification.
        _set_location(refused ? SecretLocation::FILE_REFUSED : location());
        _store_in_file(key, secret, stored.error().message);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        cache_[key] = secret;
    }
    if (!hooks_.write_stored(key, reference_to(key), secret)) {
        log_error(logger_,
                  fmt::format("'{}' is in the desktop keyring, but the settings file could not "
                              "be updated; it keeps its previous value",
                              key),
                  SECURITY);
        return;
    }
    log_info(logger_, fmt::format("Stored '{}' in the desktop keyring", key), SECURITY);
    // A later success brings the location back from FILE_REFUSED to KEYRING.
    _set_location(SecretLocation::KEYRING);
}

void KeyringVault::_store_in_file(const std::string& key, const std::string& secret,
                                  const std::string& why) {
    // An empty reason means that the probe found no keyring, which it has already logged, so the
    // warning is not repeated for each secret.
    if (!why.empty()) {
        log_warning(logger_,
                    fmt::format("The desktop keyring did not store '{}' ({}); it is stored in the "
                                "settings file, encrypted",
                                key, why),
                    SECURITY);
    }
    std::optional<std::string> sealed = hooks_.seal(secret);
    // If sealing fails, nothing is written, so the plain secret does not end up in the file.
    if (!sealed) {
        log_error(logger_,
                  fmt::format("'{}' could not be protected; the settings file keeps its previous "
                              "value",
                              key),
                  SECURITY);
        return;
    }
    if (!hooks_.write_stored(key, *sealed, secret)) {
        log_error(logger_,
                  fmt::format("The settings file could not be updated for '{}'; it keeps its "
                              "previous value",
                              key),
                  SECURITY);
    }
}

void KeyringVault::_remove(const std::string& key) {
    if (location() == SecretLocation::FILE_NO_KEYRING) {
        return;
    }
    if (platform::Result<void> removed = keyring_->remove(key); !removed) {
        log_warning(logger_,
                    fmt::format("The desktop keyring's item of '{}' could not be removed ({})", key,
                                removed.error().message),
                    SECURITY);
    }
}

void KeyringVault::_set_location(SecretLocation location) {
    // The exchange returns the old value in the same step, so the hook runs only on a real change.
    if (location_.exchange(location) != location) {
        _notify();
    }
}

void KeyringVault::_notify() {
    // This hook may be left empty; the others are called without such a test and have to be set
    // when there is a keyring.
    if (hooks_.changed) {
        hooks_.changed();
    }
}

}  // namespace dorvella
