/*
 * Plays the callback channel, its servers and the desktop's windows from scripts held in memory.
 * The channel and its servers share one State: a test pushes clients, a server thread takes each
 * through wait_for_client(), read_message() and close_instance(), and the counters changed on the
 * way wake the test's wait functions. The window fake has no lock; it answers from its list and
 * public fields and logs some of the calls.
 */
#include "fake_instance_backends.h"

#include <utility>

#include "platform/error_codes.h"

namespace dorvella::testing {

// Shared by the channel and every server it makes, and guarded by `mutex`. One condition variable
// serves both directions, a server waiting for clients and a test waiting for counters, so changes
// are announced with notify_all: notify_one could wake a thread whose condition is still false.
struct FakeCallbackChannel::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<FakeClient> clients;
    std::optional<platform::OsError> create_error;
    std::vector<std::string> server_names;
    std::size_t instances_created = 0;
    std::size_t served = 0;
    std::size_t servers_ended = 0;
    std::size_t interrupts = 0;
    int waiting = 0;
    std::vector<Sent> sent;
    std::optional<platform::OsError> send_answer;
};

namespace {

// Turns a scripted error into a failed result, and no error into success.
platform::Result<void> result_of(const std::optional<platform::OsError>& error) {
    if (error) {
        return *error;
    }
    return {};
}

class FakeCallbackServer : public platform::CallbackServer {
public:
    explicit FakeCallbackServer(std::shared_ptr<FakeCallbackChannel::State> state)
        : state_(std::move(state)) {}

    // Counted here so that wait_servers_ended() can tell when the owner has let go of the server.
    ~FakeCallbackServer() override {
        std::lock_guard lock(state_->mutex);
        ++state_->servers_ended;
        state_->changed.notify_all();
    }

    platform::Result<void> create_instance() override {
        std::lock_guard lock(state_->mutex);
        ++state_->instances_created;
        // The exchange takes the error out, so one fail_next_create() fails one call and the next
        // succeeds.
        if (auto error = std::exchange(state_->create_error, std::nullopt)) {
            return *error;
        }
        return {};
    }

    platform::Result<void> wait_for_client() override {
        std::unique_lock lock(state_->mutex);
        // Raised before blocking and announced, since wait_idle() watches this number.
        ++state_->waiting;
        state_->changed.notify_all();
        // The condition is tested before sleeping, so a client pushed or an interrupt made before
        // this call is not missed.
        state_->changed.wait(lock, [&] { return !state_->clients.empty() || interrupted_; });
        --state_->waiting;
        // An interrupt wins over a queued client, which then stays in the queue.
        if (interrupted_) {
            return platform::OsError{platform::ERROR_CODE_OPERATION_ABORTED, "ConnectNamedPipe",
                                     "The I/O operation has been aborted."};
        }
        current_ = std::move(state_->clients.front());
        state_->clients.pop_front();
        // Set even when the client carries a connect error, so closing after a failed connect
        // still counts as served.
        has_client_ = true;
        return result_of(current_.connect_error);
    }

    // Takes no lock: it touches only current_, which wait_for_client() fills, so both belong on
    // the same thread.
    platform::Result<platform::Message> read_message(std::size_t max_bytes) override {
        if (current_.read_error) {
            return *current_.read_error;
        }
        platform::Message read = current_.read;
        // A 10-byte message read with max_bytes 4 comes back as its first 4 bytes with too_long
        // set; one of exactly 4 bytes is left as it is.
        if (read.data.size() > max_bytes) {
            read.too_long = true;
            read.data.resize(max_bytes);
        }
        return read;
    }

    void close_instance() override {
        std::lock_guard lock(state_->mutex);
        // The flag makes each taken client count once: a second close, or a close after an
        // interrupted wait, adds nothing to `served`.
        if (has_client_) {
            has_client_ = false;
            ++state_->served;
            state_->changed.notify_all();
        }
    }

    void interrupt() override {
        std::lock_guard lock(state_->mutex);
        // Stays set for the life of this server, so later waits return the aborted error at once;
        // other servers of the channel are not affected.
        interrupted_ = true;
        ++state_->interrupts;
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<FakeCallbackChannel::State> state_;
    FakeClient current_;
    bool has_client_ = false;
    bool interrupted_ = false;  // under state_->mutex
};

}  // namespace

FakeClient FakeClient::message(const std::string& text) {
    FakeClient client;
    client.read.data.assign(text.begin(), text.end());
    return client;
}

FakeCallbackChannel::FakeCallbackChannel() : state_(std::make_shared<State>()) {}

std::unique_ptr<platform::CallbackServer> FakeCallbackChannel::make_server(
    const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->server_names.push_back(name);
    // The server holds its own reference to the state, so it may outlive the channel.
    return std::make_unique<FakeCallbackServer>(state_);
}

platform::Result<void> FakeCallbackChannel::send(const std::string& name,
                                                 std::span<const std::uint8_t> message,
                                                 int wait_ms) {
    std::lock_guard lock(state_->mutex);
    // Recorded before answering, so a send that is told to fail is listed too.
    state_->sent.push_back(Sent{name, std::string(message.begin(), message.end()), wait_ms});
    // Unlike the create error, this answer is not used up: it holds until set_send_answer()
    // changes it.
    return result_of(state_->send_answer);
}

void FakeCallbackChannel::push_client(FakeClient client) {
    std::lock_guard lock(state_->mutex);
    state_->clients.push_back(std::move(client));
    state_->changed.notify_all();
}

void FakeCallbackChannel::fail_next_create(platform::OsError error) {
    std::lock_guard lock(state_->mutex);
    state_->create_error = std::move(error);
}

bool FakeCallbackChannel::wait_served(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // `served` is a running total that is never reset: after waiting for 1, the next client is
    // awaited with 2. False means the time ran out.
    return state_->changed.wait_for(lock, timeout, [&] { return state_->served >= count; });
}

bool FakeCallbackChannel::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // Both parts are needed: just after a push the server still counts as waiting until its thread
    // wakes, but the queue is no longer empty.
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->waiting > 0 && state_->clients.empty(); });
}

bool FakeCallbackChannel::wait_servers_ended(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->servers_ended >= count; });
}

std::vector<std::string> FakeCallbackChannel::server_names() {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the caller can inspect it while servers keep running.
    return state_->server_names;
}

std::size_t FakeCallbackChannel::instances_created() {
    std::lock_guard lock(state_->mutex);
    return state_->instances_created;
}

std::size_t FakeCallbackChannel::interrupts() {
    std::lock_guard lock(state_->mutex);
    return state_->interrupts;
}

std::vector<FakeCallbackChannel::Sent> FakeCallbackChannel::sent() {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

void FakeCallbackChannel::set_send_answer(std::optional<platform::OsError> answer) {
    std::lock_guard lock(state_->mutex);
    state_->send_answer = std::move(answer);
}

std::vector<platform::WindowId> FakeTopLevelWindows::enumerate() {
    std::vector<platform::WindowId> ids;
    for (const auto& window : windows_) {
        ids.push_back(window.id);
    }
    return ids;
}

// The pointer goes into windows_, so it is good only until add() next changes the list; null for
// an id that is not listed.
const FakeWindow* FakeTopLevelWindows::find(platform::WindowId window) const {
    for (const auto& candidate : windows_) {
        if (candidate.id == window) {
            return &candidate;
        }
    }
    return nullptr;
}

bool FakeTopLevelWindows::is_visible(platform::WindowId window) {
    const FakeWindow* found = find(window);
    return found && found->visible;
}

std::string FakeTopLevelWindows::title(platform::WindowId window) {
    const FakeWindow* found = find(window);
    return found ? found->title : std::string();
}

platform::Result<void> FakeTopLevelWindows::restore(platform::WindowId window) {
    log_->calls.push_back("restore " + std::to_string(window));
    return {};
}

platform::Result<void> FakeTopLevelWindows::bring_to_front(platform::WindowId window) {
    log_->calls.push_back("front " + std::to_string(window));
    // Focus moves only when no error is scripted, front_moves_focus is set and the window is
    // listed. With the flag off the call still reports success while foreground_window stays put,
    // which imitates a system that ignores the request.
    if (!front_error && front_moves_focus && find(window)) {
        foreground_window = window;
    }
    return result_of(front_error);
}

platform::WindowId FakeTopLevelWindows::foreground() {
    // Queries of the foreground are logged too, so they appear between the "front" and "restore"
    // entries of an expected call list.
    log_->calls.push_back("foreground");
    return foreground_window;
}

std::string FakeTopLevelWindows::class_name(platform::WindowId window) {
    const FakeWindow* found = find(window);
    return found ? found->class_name : std::string();
}

std::uint32_t FakeTopLevelWindows::process_id(platform::WindowId window) {
    const FakeWindow* found = find(window);
    return found ? found->process_id : 0;
}

platform::Result<std::string> FakeTopLevelWindows::process_name(std::uint32_t process_id) {
    if (auto name = process_names.find(process_id); name != process_names.end()) {
        return name->second;
    }
    return platform::OsError{5, "OpenProcess", "Access is denied."};
}

bool FakeTopLevelWindows::is_responsive(platform::WindowId window, int timeout_ms) {
    // The time-out is only recorded; the answer comes at once, and an unlisted window counts as
    // not responsive.
    responsive_timeouts.push_back(timeout_ms);
    const FakeWindow* found = find(window);
    return found && found->responsive;
}

platform::Result<platform::WindowRect> FakeTopLevelWindows::rectangle(platform::WindowId window) {
    if (const FakeWindow* found = find(window)) {
        return found->rect;
    }
    return platform::OsError{1400, "GetWindowRect", "Invalid window handle."};
}

platform::Result<platform::ScreenPoint> FakeTopLevelWindows::cursor_position() {
    return cursor;
}

}  // namespace dorvella::testing
