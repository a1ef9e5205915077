#pragma once

// One running instance per user session (Windows: per machine), and the hand-over of a login
// callback from a second launch to the running instance.
//
// The first instance holds the instance lock for its whole life (is_already_running) and, in
// the application controller, serves the callback channel on a detached thread
// (start_callback_server). A second launch either forwards a callback
// (send_callback_to_existing_instance) or brings a window of the running instance forward
// (activate_existing_instance), and exits.
//
// No operation lets an exception escape; failures are logged (category SYSTEM) and give the
// neutral result.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/os.h"
#include "platform_integration/callback_message.h"
#include "platform_integration/instance_action.h"
#include "utils/logging.h"

namespace dorvella {

// The OS facilities the manager works with. A manager given an incomplete set runs degraded:
// every launch is a first instance and no callback can pass between processes.
struct InstanceBackends {
    std::shared_ptr<platform::InstanceLock> lock;
    std::shared_ptr<platform::CallbackChannel> channel;
    std::shared_ptr<platform::TopLevelWindows> windows;

    // The three facilities of `os`.
    static InstanceBackends of(const platform::Os& os);
};

// What the instance lock says about this launch.
enum class InstanceCheck {
    First,           // no other instance: this process now holds the lock
    AlreadyRunning,  // another instance holds the lock
    Unknown,         // the lock could not be taken at all: another instance may be running
};

class SingleInstanceManager {
public:
    // How long a sender waits for a busy server before giving up.
    static constexpr int SEND_WAIT_MS = 5000;

    // The application's name gives the lock's and the channel's names ("Dorvella").
    SingleInstanceManager(std::string app_name, InstanceBackends backends);

    // Releases the instance lock. A running callback server thread is not waited for (it ends
    // with the process), but it no longer calls this manager's handler.
    ~SingleInstanceManager();

    SingleInstanceManager(const SingleInstanceManager&) = delete;
    SingleInstanceManager& operator=(const SingleInstanceManager&) = delete;

    // Creates (or opens) the instance lock and keeps it until cleanup(). A lock that cannot be
    // taken at all is Unknown (logged "Error checking instance: ..."), never First: a launch
    // that cannot tell must not start a second copy. A degraded manager answers First.
    InstanceCheck check_instance();

    // What check_instance() would answer, without keeping the lock and without a log line: the
    // lock is created and released at once. For a launcher that only decides whether to hand
    // over to the running instance or to start the program that checks for itself. Not for a
    // process that already holds the lock through this manager's backend (it would let go).
    InstanceCheck probe_instance();

    // check_instance() != First: true when another instance had created the lock first, and
    // also when the lock could not be taken.
    bool is_already_running();

    // Stores the handlers and serves the callback channel on a new detached thread: a login
    // callback goes to `handler`, an action from the command line to `actions` (both on the
    // server's thread). True once the thread is started. The server never gives up on an OS
    // failure: it logs it (once for a run of the same failure) and tries again after a delay
    // growing from 50 ms to 10 s.
    bool start_callback_server(CallbackHandler handler, ActionHandler actions = {});

    // Writes one callback message into the running instance's channel. True when written.
    bool send_callback_to_existing_instance(const std::string& api_key, const std::string& username,
                                            const std::optional<std::string>& email = std::nullopt);

    // Writes one action message into the running instance's channel. True when written.
    bool send_action_to_existing_instance(const InstanceAction& action);

    // Brings the first visible top-level window whose title contains "Dorvella" or "Zondrel"
    // to the front. True when one was found and activated.
    bool activate_existing_instance();

    // Asks the server loop to end. A server blocked waiting for a client serves one more client
    // before it sees this (cleanup() does not wait for that).
    void stop_callback_server();

    // Stops the server loop and releases the instance lock. A server waiting for a client is
    // interrupted, and its thread is given up to SERVER_END_WAIT to end and give the channel
    // up (a client being served at that moment is served in full first).
    void cleanup();
    static constexpr std::chrono::milliseconds SERVER_END_WAIT{2000};

    const std::string& app_name() const { return app_name_; }
    const std::string& mutex_name() const { return mutex_name_; }
    const std::string& pipe_name() const { return pipe_name_; }
    bool is_server_running() const;
    bool holds_mutex() const { return holds_mutex_; }

    struct ServerState;

private:
    bool degraded() const;
    // Writes `message` into the channel, logging a failure as the login callback's sender does.
    bool send_message(const std::string& message);

    Logger& logger_;
    std::string app_name_;
    std::string mutex_name_;
    std::string pipe_name_;
    InstanceBackends backends_;
    bool holds_mutex_ = false;
    std::shared_ptr<ServerState> server_;
};

}  // namespace dorvella
