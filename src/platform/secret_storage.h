#pragma once

// The desktop's keyring for secrets at rest, where the session has one.
//
//   Linux:   the Secret Service on the session bus (org.freedesktop.secrets: GNOME Keyring,
//            KWallet, KeePassXC) through libsecret. One item per secret in the default
//            collection, with the attributes "application" = "dorvella" and "setting" = the
//            name the caller gives (a settings key); the label is the caller's.
//   Windows: none; secrets stay under DataProtection (DPAPI). Os::secret_storage is null.
//
// Every call may block for as long as the keyring wants: a locked collection is unlocked by a
// prompt that waits for the user. Call them on a worker thread, never on the main thread;
// cancel_all() (from any thread) ends the calls in flight, which then fail with
// ERROR_CODE_OPERATION_ABORTED. A refused prompt (the user cancelled, or no prompt can be
// shown) fails with ERROR_CODE_ACCESS_DENIED; no provider on the bus with
// ERROR_CODE_FILE_NOT_FOUND. Secrets never appear in an error text. Safe to call from several
// threads at once.

#include <optional>
#include <string>

#include "platform/result.h"

namespace dorvella::platform {

class SecretStorage {
public:
    virtual ~SecretStorage() = default;

    // Whether a provider answers on the bus (never prompts).
    virtual Result<void> available() = 0;

    // Stores `secret` under `name`, replacing the item of that name.
    virtual Result<void> store(const std::string& name, const std::string& label,
                               const std::string& secret) = 0;

    // The secret stored under `name`; nothing when there is no such item.
    virtual Result<std::optional<std::string>> lookup(const std::string& name) = 0;

    // Removes the item of that name; success when there was none.
    virtual Result<void> remove(const std::string& name) = 0;

    // Ends every call in flight (they fail with ERROR_CODE_OPERATION_ABORTED); calls made
    // afterwards run normally.
    virtual void cancel_all() = 0;
};

}  // namespace dorvella::platform
