/*
 * Keeps to one running copy of the program by means of a named lock, and passes login callbacks
 * and actions from a later launch to the running copy over a named channel. Messages are received
 * on a detached thread that shares a ServerState with the manager, while sending, checking the
 * lock and raising a window happen on the caller's thread. One mutex guards the handlers, another
 * the server pointer and the thread's progress, and an atomic flag ends the loop. cleanup() clears
 * that flag first, then interrupts the server, waits a limited time for the thread and lets go of
 * the lock.
 */
#include "platform_integration/single_instance_manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/error_codes.h"
#include "platform/os_failure_log.h"

namespace dorvella {

namespace {

// Uses the wall clock because the value goes into a message for another process, where a steady
// clock's reading would mean nothing. Fractions of a second are kept.
double seconds_since_epoch() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Looks for either name anywhere in the title and respects case: "Dorvella - Settings" matches,
// "dorvella" does not.
bool title_matches(const std::string& title) {
    return title.find("Dorvella") != std::string::npos ||
           title.find("Zondrel") != std::string::npos;
}

}  // namespace

// Shared by the manager and its server threads, so that a thread outliving the manager never
// touches freed memory.
struct SingleInstanceManager::ServerState {
    ServerState(Logger& logger, std::string pipe_name,
                std::shared_ptr<platform::CallbackChannel> channel)
        : logger(logger), pipe_name(std::move(pipe_name)), channel(std::move(channel)) {}

    // Only a reference, so the logger has to outlive the server thread, which may still write log
    // lines after the manager is gone.
    Logger& logger;
    const std::string pipe_name;
    // The name and the channel are const, so the thread reads them without taking a mutex.
    const std::shared_ptr<platform::CallbackChannel> channel;
    // Written by the manager and read by the thread between its steps without a mutex, hence
    // atomic.
    std::atomic<bool> running{false};
    // Held while the handler runs, so that clearing it waits for a call in progress.
    std::mutex handler_mutex;
    // Set by start_callback_server() and emptied by the manager's destructor, both under
    // handler_mutex.
    CallbackHandler handler;
    ActionHandler actions;  // under handler_mutex too

    // The thread's server while it exists, so that cleanup() can interrupt its wait; the
    // server is destroyed under this mutex, never while it is being interrupted.
    std::mutex server_mutex;
    std::condition_variable server_ended;
    // Does not own the server: the thread's unique_ptr does. Null before the thread has made its
    // server and after it has ended.
    platform::CallbackServer* server = nullptr;
    // Tells cleanup() whether there is a thread to wait for; without it, a manager that never
    // served would wait out the whole time limit.
    bool thread_started = false;  // under server_mutex
    bool thread_ended = false;    // under server_mutex
};

namespace {

using ServerState = SingleInstanceManager::ServerState;

// Parses one received message, logs whose it is and hands a valid one to its handler: an
// action to `actions`, anything else is read as a login callback. Parse failures and the
// handlers' own exceptions reach the caller.
void dispatch_callback_message(std::span<const std::uint8_t> data, const CallbackHandler& handler,
                               const ActionHandler& actions, Logger& logger) {
    // The action format is tried first. Data that is not an action gives no value here and goes to
    // the login callback parser below.
    if (std::optional<InstanceAction> action = parse_action_message(data)) {
        log_info(logger, "Received command: " + std::string(action_name(action->kind)),
                 LogCategory::SYSTEM);
        // Calling an empty std::function would throw, and start_callback_server() lets the action
        // handler be left out.
        if (!actions) {
            log_error(logger, "No handler for commands", LogCategory::SYSTEM);
            return;
        }
        actions(*action);
        return;
    }
    CallbackMessage message = parse_callback_message(data);
    log_info(logger, "Received callback for user: " + escape_for_log(message.username_for_log),
             LogCategory::SYSTEM);
    // is_valid() has to be checked before the call, which dereferences the key and the user name.
    // The e-mail address stays optional and is passed on as it is.
    if (handler && message.is_valid()) {
        handler(*message.api_key, *message.username, message.email);
        log_info(logger, "Callback processed successfully", LogCategory::SYSTEM);
    } else {
        log_error(logger, "Invalid callback data or no handler", LogCategory::SYSTEM);
    }
}

// Reads and hands on the message of one connected client. Every failure here drops the
// message and lets the server go on.
void serve_client(platform::CallbackServer& server, ServerState& state) {
    try {
        auto read = server.read_message(platform::CALLBACK_MESSAGE_MAX_BYTES);
        if (!read) {
            platform::log_os_failure(state.logger, "Error reading from pipe", read.error(),
                                     LogCategory::SYSTEM);
            return;
        }
        if (read->too_long) {
            log_warning(state.logger,
                        "Dropped a callback message longer than " +
                            std::to_string(platform::CALLBACK_MESSAGE_MAX_BYTES) + " bytes",
                        LogCategory::SYSTEM);
            return;
        }
        // Taken only after the read, so a slow client does not hold up the manager's destructor,
        // which needs the same mutex. It stays locked while the handler runs, so a handler must
        // not destroy the manager or start the server again from this thread: the mutex is not
        // recursive.
        std::lock_guard lock(state.handler_mutex);
        dispatch_callback_message(read->data, state.handler, state.actions, state.logger);
    } catch (const std::exception& e) {
        // Exceptions thrown by a handler also end up here, because the dispatch runs inside the
        // same try block.
        log_error(state.logger, std::string("Error reading from pipe: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
    }
}

// Waits `delay` before the next attempt, or less when the server is asked to stop meanwhile.
void back_off(const ServerState& state, std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (state.running && std::chrono::steady_clock::now() < until) {
        // Sleeping in short slices lets a stop request take effect after about 20 ms, even when
        // the delay has grown to 10 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The body of the server thread. Each round creates an instance of the channel, waits for a
// client, reads its one message and closes the instance, so clients are served one after another.
// The shared_ptr is taken by value, which keeps the state alive for as long as the thread runs.
void run_pipe_server(std::shared_ptr<ServerState> state) {
    using namespace std::chrono_literals;
    constexpr auto FIRST_RETRY_DELAY = 50ms;
    constexpr auto LONGEST_RETRY_DELAY = 10s;
    Logger& logger = state->logger;
    // Outlives the loop's log lines: destroying it ends serving the name.
    std::unique_ptr<platform::CallbackServer> server;
    try {
        server = state->channel->make_server(state->pipe_name);
        {
            // From here on cleanup() can reach the server to interrupt a blocked wait.
            std::lock_guard lock(state->server_mutex);
            state->server = server.get();
        }
        // A failed step never ends the loop: a client that left (109) is followed by the next
        // client at once; any other failure (the name taken by another process, a broken
        // instance) is retried with a growing delay, so the instance keeps its channel once
        // the cause goes away. A run of the same failure is logged once.
        auto delay = FIRST_RETRY_DELAY;
        std::optional<platform::OsError> last_failure;
        auto failed = [&](const platform::OsError& error) {
            if (!state->running) {
                return;  // the stop's own doing (an interrupted wait): the loop ends quietly
            }
            // Returns without touching the delay or the remembered failure, so the loop tries
            // again at once.
            if (error.code == platform::ERROR_CODE_BROKEN_PIPE) {
                log_info(logger, "Client disconnected", LogCategory::SYSTEM);
                return;
            }
            // Both the code and the failing function must agree with the last failure. Two
            // failures that take turns are therefore logged every time.
            const bool repeated = last_failure && last_failure->code == error.code &&
                                  last_failure->function == error.function;
            if (!repeated) {
                // Code 0 carries no system error worth printing, so a plain sentence is logged
                // instead.
                if (error.code == 0) {
                    log_error(logger, "Failed to create named pipe", LogCategory::SYSTEM);
                } else {
                    platform::log_os_failure(logger, "Pipe error", error, LogCategory::SYSTEM);
                }
            }
            last_failure = error;
            back_off(*state, delay);
            // The waits run 50, 100, 200 ms and so on up to 6400 ms; the next doubling would be
            // 12800 ms and is cut to 10 s. The template argument is needed because the two
            // durations have different types.
            delay = std::min<std::chrono::milliseconds>(delay * 2, LONGEST_RETRY_DELAY);
        };
        while (state->running) {
            if (auto created = server->create_instance(); !created) {
                failed(created.error());
                continue;
            }
            log_info(logger, "Waiting for callback connection...", LogCategory::SYSTEM);
            if (auto connected = server->wait_for_client(); !connected) {
                // Closed before failed() is called, so that the instance is not kept open during
                // the back-off.
                server->close_instance();
                failed(connected.error());
                continue;
            }
            // A client that got through shows that the channel works, so the next failure starts
            // again at 50 ms and is logged even if it equals the one before.
            delay = FIRST_RETRY_DELAY;
            last_failure.reset();
            log_info(logger, "Client connected to callback pipe", LogCategory::SYSTEM);
            serve_client(*server, *state);
            server->close_instance();
        }
    } catch (const std::exception& e) {
        log_error(logger, std::string("Unexpected error in pipe server: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
    }
    log_info(logger, "Callback server stopped", LogCategory::SYSTEM);
    {
        // Clearing the pointer and destroying the server in one locked section means cleanup()
        // sees either a live server or null. thread_ended is set last, so whoever waits for it
        // knows that the server object is already gone.
        std::lock_guard lock(state->server_mutex);
        state->server = nullptr;
        server.reset();
        state->thread_ended = true;
    }
    // Notified after the mutex is released, so the woken cleanup() can take it straight away.
    state->server_ended.notify_all();
}

}  // namespace

// The pointers are shared with `os`. One that is null there stays null here and makes the manager
// degraded.
InstanceBackends InstanceBackends::of(const platform::Os& os) {
    return InstanceBackends{os.instance_lock, os.callback_channel, os.top_level_windows};
}

// The initialisers build on one another in the order the members are declared: the names need
// app_name_, and the shared state needs the logger, the pipe name and the channel. "Dorvella"
// gives the lock name "Global\Dorvella_Mutex" and the pipe name "\\.\pipe\Dorvella_AuthCallback".
SingleInstanceManager::SingleInstanceManager(std::string app_name, InstanceBackends backends)
    : logger_(setup_logger("single_instance", LogCategory::SYSTEM)),
      app_name_(std::move(app_name)),
      mutex_name_("Global\\" + app_name_ + "_Mutex"),
      pipe_name_("\\\\.\\pipe\\" + app_name_ + "_AuthCallback"),
      backends_(std::move(backends)),
      server_(std::make_shared<ServerState>(logger_, pipe_name_, backends_.channel)) {
    if (degraded()) {
        log_error(logger_, "win32 modules not available - single instance not supported",
                  LogCategory::SYSTEM);
    }
}

SingleInstanceManager::~SingleInstanceManager() {
    // Waits for a handler call in progress to return. A message that arrives later finds empty
    // handlers and is only logged.
    std::lock_guard lock(server_->handler_mutex);
    server_->handler = nullptr;
    server_->actions = nullptr;
}

bool SingleInstanceManager::degraded() const {
    // One missing facility is enough, even for an operation that would not use it.
    return !backends_.lock || !backends_.channel || !backends_.windows;
}

bool SingleInstanceManager::is_server_running() const {
    return server_->running;
}

bool SingleInstanceManager::is_already_running() {
    return check_instance() != InstanceCheck::First;
}

InstanceCheck SingleInstanceManager::check_instance() {
    if (degraded()) {
        return InstanceCheck::First;
    }
    try {
        auto result = backends_.lock->create(mutex_name_);
        if (!result) {
            platform::log_os_failure(logger_, "Error checking instance", result.error(),
                                     LogCategory::SYSTEM);
            return InstanceCheck::Unknown;
        }
        // Set for AlreadyExists too: the create call succeeded, so this process has something to
        // release in cleanup() whichever launch came first.
        holds_mutex_ = true;
        if (*result == platform::LockState::AlreadyExists) {
            log_info(logger_, "Another instance is already running", LogCategory::SYSTEM);
            return InstanceCheck::AlreadyRunning;
        }
        log_info(logger_, "First instance - mutex acquired", LogCategory::SYSTEM);
        return InstanceCheck::First;
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Error checking instance: ") + e.what(), LogCategory::SYSTEM,
                  {}, ExcInfo(e));
        return InstanceCheck::Unknown;
    }
}

InstanceCheck SingleInstanceManager::probe_instance() {
    if (degraded()) {
        return InstanceCheck::First;
    }
    try {
        auto result = backends_.lock->create(mutex_name_);
        // Released before the result is examined, so no answer below leaves the lock with this
        // process. holds_mutex_ is not touched, because nothing is kept.
        backends_.lock->release();
        if (!result) {
            return InstanceCheck::Unknown;
        }
        return *result == platform::LockState::AlreadyExists ? InstanceCheck::AlreadyRunning
                                                             : InstanceCheck::First;
    } catch (const std::exception&) {
        return InstanceCheck::Unknown;
    }
}

bool SingleInstanceManager::start_callback_server(CallbackHandler handler, ActionHandler actions) {
    if (degraded()) {
        log_error(logger_, "Cannot start callback server - win32 not available",
                  LogCategory::SYSTEM);
        return false;
    }
    try {
        {
            // The handlers are stored before the thread exists, so the very first message already
            // finds them.
            std::lock_guard lock(server_->handler_mutex);
            server_->handler = std::move(handler);
            server_->actions = std::move(actions);
        }
        // Set before the thread starts, so that a stop requested right after this call is
        // never overwritten by the thread.
        server_->running = true;
        {
            std::lock_guard lock(server_->server_mutex);
            server_->thread_ended = false;
        }
        // The thread receives its own copy of the shared_ptr. Being detached it is never joined;
        // cleanup() learns of its end through thread_ended.
        std::thread(run_pipe_server, server_).detach();
        {
            // Only a thread that exists is waited for at cleanup.
            std::lock_guard lock(server_->server_mutex);
            server_->thread_started = true;
        }
        log_info(logger_, "Callback server started on pipe: " + pipe_name_, LogCategory::SYSTEM);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to start callback server: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return false;
    }
}

bool SingleInstanceManager::send_callback_to_existing_instance(
    const std::string& api_key, const std::string& username,
    const std::optional<std::string>& email) {
    if (degraded()) {
        log_error(logger_, "Cannot send callback - win32 not available", LogCategory::SYSTEM);
        return false;
    }
    try {
        // The log line names the user, escaped, and leaves the API key out.
        log_info(logger_,
                 "Sending callback to existing instance for user: " + escape_for_log(username),
                 LogCategory::SYSTEM);
        return send_message(
            build_callback_message(api_key, username, email, seconds_since_epoch()));
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to send callback: ") + e.what(), LogCategory::SYSTEM,
                  {}, ExcInfo(e));
        return false;
    }
}

bool SingleInstanceManager::send_action_to_existing_instance(const InstanceAction& action) {
    if (degraded()) {
        log_error(logger_, "Cannot send command - no callback channel", LogCategory::SYSTEM);
        return false;
    }
    try {
        log_info(logger_,
                 "Sending command to existing instance: " + std::string(action_name(action.kind)),
                 LogCategory::SYSTEM);
        return send_message(build_action_message(action));
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to send command: ") + e.what(), LogCategory::SYSTEM,
                  {}, ExcInfo(e));
        return false;
    }
}

bool SingleInstanceManager::send_message(const std::string& message) {
    // A view of the string's bytes without a copy; `message` has to stay unchanged until send()
    // returns.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    if (auto sent = backends_.channel->send(pipe_name_, bytes, SEND_WAIT_MS); !sent) {
        const platform::OsError& error = sent.error();
        // A missing pipe means that nobody serves the name, while a time-out means that a server
        // exists but stayed busy for SEND_WAIT_MS. The two get their own log lines because they
        // point to different causes.
        if (error.code == platform::ERROR_CODE_FILE_NOT_FOUND) {
            log_error(logger_, "Named pipe not found - main instance may not be running",
                      LogCategory::SYSTEM);
        } else if (error.code == platform::ERROR_CODE_SEM_TIMEOUT) {
            log_error(logger_, "Timeout waiting for pipe connection", LogCategory::SYSTEM);
        } else {
            platform::log_os_failure(logger_, "Pipe connection error", error, LogCategory::SYSTEM);
        }
        return false;
    }
    log_info(logger_, "Callback sent successfully", LogCategory::SYSTEM);
    return true;
}

bool SingleInstanceManager::activate_existing_instance() {
    if (degraded()) {
        return false;
    }
    try {
        platform::TopLevelWindows& windows = *backends_.windows;
        std::vector<platform::WindowId> found;
        for (platform::WindowId window : windows.enumerate()) {
            if (windows.is_visible(window) && title_matches(windows.title(window))) {
                found.push_back(window);
            }
        }
        if (found.empty()) {
            log_info(logger_, "No visible windows found to activate", LogCategory::SYSTEM);
            return false;
        }
        // Restored first, because bringing a minimised window to the front would not show its
        // content. Of several matching windows only the first in enumeration order is used.
        auto restored = windows.restore(found.front());
        // When the restore failed, its error is carried over, so the single check below reports
        // whichever step went wrong.
        auto raised = restored ? windows.bring_to_front(found.front()) : restored;
        if (!raised) {
            platform::log_os_failure(logger_, "Failed to activate existing instance",
                                     raised.error(), LogCategory::SYSTEM);
            return false;
        }
        log_info(logger_, "Activated existing instance window", LogCategory::SYSTEM);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to activate existing instance: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return false;
    }
}

void SingleInstanceManager::stop_callback_server() {
    // Only the flag changes here. The loop looks at it between clients and during a back-off, so a
    // server blocked in its wait needs the interrupt that cleanup() adds.
    server_->running = false;
    log_info(logger_, "Stopping callback server...", LogCategory::SYSTEM);
}

void SingleInstanceManager::cleanup() {
    try {
        // Must come before the interrupt: the broken-off wait returns as a failure, and only with
        // the flag already cleared does the loop take it as its end instead of trying again.
        stop_callback_server();
        // A server blocked waiting for a client would otherwise keep its channel until the
        // process ends, and on Linux leave its socket file behind: its wait is interrupted and
        // the thread given a moment to end and remove it.
        {
            std::unique_lock lock(server_->server_mutex);
            // Under the mutex the server cannot be destroyed between this check and the call.
            if (server_->server != nullptr) {
                server_->server->interrupt();
            }
            if (server_->thread_started) {
                // The wait gives the mutex up, which the thread needs in order to finish. The
                // predicate covers a thread that ended earlier as well as spurious wake-ups. After
                // 2000 ms the cleanup goes on regardless.
                server_->server_ended.wait_for(lock, SERVER_END_WAIT,
                                               [&] { return server_->thread_ended; });
            }
        }
        if (holds_mutex_ && backends_.lock) {
            backends_.lock->release();
        }
        // Makes a second cleanup() skip the release.
        holds_mutex_ = false;
        log_info(logger_, "Single instance manager cleaned up", LogCategory::SYSTEM);
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Error during cleanup: ") + e.what(), LogCategory::SYSTEM,
                  {}, ExcInfo(e));
    }
}

}  // namespace dorvella
