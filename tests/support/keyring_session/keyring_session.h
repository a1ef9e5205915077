#pragma once

// A private D-Bus session bus for tests, with (unless asked not to) a real GNOME Keyring on it
// answering as org.freedesktop.secrets: dbus-daemon under a configuration of the test's own,
// and gnome-keyring-daemon (secrets component only) whose login keyring is created, or
// unlocked, with a test password. Its keyrings live in a temporary folder. While the session
// lives, $DBUS_SESSION_BUS_ADDRESS of the test process names the bus (set it before the first
// D-Bus call of the process: GLib keeps its session connection); the previous value comes back
// at the end, when the daemons are stopped.
//
// Nobody on this bus can show a prompt (there is no prompter and no display), so a request
// that needs the locked keyring unlocked is refused at once, as if the user had cancelled.
//
// The keyring is inspected with secret-tool, as a user would.

#include <QProcess>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir/temp_dir.h"

namespace dorvella::testing {

class KeyringSession {
public:
    // `with_keyring` false: the bus alone, where no Secret Service answers.
    explicit KeyringSession(bool with_keyring = true);
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& bus_address() const { return address_; }

    // The secret of the program's item for a settings key (secret-tool lookup application
    // dorvella setting <key>); nothing when there is none.
    std::optional<std::string> lookup(const std::string& setting) const;
    // The label of that item (from secret-tool search), empty when there is none.
    std::string label(const std::string& setting) const;
    // Locks the login keyring; true on success.
    bool lock() const;

private:
    // Runs a tool with the session's environment; its exit code and standard output.
    struct Run {
        int exit_code = -1;
        std::string out;
    };
    Run run(const std::string& program, const std::vector<std::string>& args,
            const std::string& input = {}) const;

    TempDir dir_;
    std::string address_;
    std::optional<std::string> previous_address_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> keyring_;
    std::string failure_;
};

}  // namespace dorvella::testing
