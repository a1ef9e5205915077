#pragma once

// A SecretStorage for tests: items in memory, with the keyring's ways of failing scripted: no
// provider on the bus, a locked keyring whose prompt is refused, and a prompt that waits until
// it is answered (release()) or cancelled (cancel_all()), as a real one waits for the user.
// Records the calls it was given.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_storage.h"

namespace dorvella::testing {

class FakeSecretStorage final : public platform::SecretStorage {
public:
    enum class Mode {
        ANSWERS,  // unlocked: every call succeeds
        ABSENT,   // no provider on the bus
        REFUSES,  // locked, and the unlock prompt is dismissed
        PROMPTS,  // locked: a store or lookup waits for release() or cancel_all()
    };

    void set_mode(Mode mode);
    // Answers the waiting prompts: with `unlock`, they go on as if the user had unlocked.
    void release(bool unlock);

    platform::Result<void> available() override;
    platform::Result<void> store(const std::string& name, const std::string& label,
                                 const std::string& secret) override;
    platform::Result<std::optional<std::string>> lookup(const std::string& name) override;
    platform::Result<void> remove(const std::string& name) override;
    void cancel_all() override;

    // The items (name -> secret) and their labels.
    std::map<std::string, std::string> items() const;
    std::map<std::string, std::string> labels() const;
    void put(const std::string& name, const std::string& secret);
    std::vector<std::string> calls() const;
    int waiting() const;

private:
    // Under `mutex_`: an error for the call, or nothing to go on.
    std::optional<platform::OsError> _gate(std::unique_lock<std::mutex>& lock,
                                           const char* function);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Mode mode_ = Mode::ANSWERS;
    int waiting_ = 0;
    int cancel_epoch_ = 0;
    int release_epoch_ = 0;
    bool release_unlocks_ = false;
    std::map<std::string, std::string> items_;
    std::map<std::string, std::string> labels_;
    std::vector<std::string> calls_;
};

}  // namespace dorvella::testing
