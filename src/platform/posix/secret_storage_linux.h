#pragma once

// SecretStorage over the Secret Service (libsecret's synchronous calls, each under a
// GCancellable of its own so that cancel_all() can end a prompt that waits for the user).

#include <mutex>
#include <set>

#include "platform/secret_storage.h"

using GCancellable = struct _GCancellable;

namespace dorvella::platform {

class SecretServiceStorage final : public SecretStorage {
public:
    SecretServiceStorage() = default;
    ~SecretServiceStorage() override;

    SecretServiceStorage(const SecretServiceStorage&) = delete;
    SecretServiceStorage& operator=(const SecretServiceStorage&) = delete;

    Result<void> available() override;
    Result<void> store(const std::string& name, const std::string& label,
                       const std::string& secret) override;
    Result<std::optional<std::string>> lookup(const std::string& name) override;
    Result<void> remove(const std::string& name) override;
    void cancel_all() override;

    // The attribute values every item of this program carries.
    static constexpr const char* APPLICATION = "dorvella";

private:
    class Call;

    std::mutex mutex_;
    std::set<GCancellable*> in_flight_;
};

}  // namespace dorvella::platform
