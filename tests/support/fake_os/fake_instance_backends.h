#pragma once

// Scripted fakes of the OS facilities behind SingleInstanceManager. Each records what it was
// asked and answers as told.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/callback_channel.h"
#include "platform/instance_lock.h"
#include "platform/top_level_windows.h"

namespace dorvella::testing {

class FakeInstanceLock : public platform::InstanceLock {
public:
    struct Log {
        std::vector<std::string> created;  // names passed to create()
        int releases = 0;
    };

    explicit FakeInstanceLock(platform::Result<platform::LockState> answer,
                              std::shared_ptr<Log> log = std::make_shared<Log>())
        : answer_(std::move(answer)), log_(std::move(log)) {}

    platform::Result<platform::LockState> create(const std::string& name) override {
        log_->created.push_back(name);
        return answer_;
    }
    void release() override { ++log_->releases; }

    const std::shared_ptr<Log>& log() const { return log_; }

private:
    platform::Result<platform::LockState> answer_;
    std::shared_ptr<Log> log_;
};

// One scripted client of the fake server: what wait_for_client and read_message report.
struct FakeClient {
    std::optional<platform::OsError> connect_error;
    std::optional<platform::OsError> read_error;
    platform::Message read;

    static FakeClient message(const std::string& text);
};

// The fake channel. Server side: every wait_for_client takes the next scripted client, and
// blocks until one is pushed. Sender side: records each message and answers with
// `send_answer`. Safe to use from the test thread and a server thread at once.
class FakeCallbackChannel : public platform::CallbackChannel {
public:
    struct Sent {
        std::string name;
        std::string message;
        int wait_ms = 0;
    };

    FakeCallbackChannel();

    std::unique_ptr<platform::CallbackServer> make_server(const std::string& name) override;
    platform::Result<void> send(const std::string& name, std::span<const std::uint8_t> message,
                                int wait_ms) override;

    void push_client(FakeClient client);
    // The next create_instance() fails with `error`.
    void fail_next_create(platform::OsError error);
    // Waits until `count` clients in all have been taken and their instances closed.
    bool wait_served(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until a server is blocked waiting for a client that has not been pushed.
    bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `count` servers in all have been destroyed (their loops have ended).
    bool wait_servers_ended(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<std::string> server_names();
    std::size_t instances_created();
    // interrupt() calls on this channel's servers.
    std::size_t interrupts();
    std::vector<Sent> sent();
    void set_send_answer(std::optional<platform::OsError> answer);

    struct State;

private:
    std::shared_ptr<State> state_;
};

struct FakeWindow {
    platform::WindowId id = 0;
    std::string title;
    bool visible = true;
    std::string class_name{};
    std::uint32_t process_id = 0;
    bool responsive = true;
    platform::WindowRect rect{};
};

class FakeTopLevelWindows : public platform::TopLevelWindows {
public:
    struct Log {
        std::vector<std::string> calls;  // "restore 3", "front 3", in call order
    };

    explicit FakeTopLevelWindows(std::vector<FakeWindow> windows,
                                 std::shared_ptr<Log> log = std::make_shared<Log>())
        : windows_(std::move(windows)), log_(std::move(log)) {}

    std::vector<platform::WindowId> enumerate() override;
    bool is_visible(platform::WindowId window) override;
    std::string title(platform::WindowId window) override;
    platform::Result<void> restore(platform::WindowId window) override;
    platform::Result<void> bring_to_front(platform::WindowId window) override;
    platform::WindowId foreground() override;
    std::string class_name(platform::WindowId window) override;
    std::uint32_t process_id(platform::WindowId window) override;
    platform::Result<std::string> process_name(std::uint32_t process_id) override;
    bool is_responsive(platform::WindowId window, int timeout_ms) override;
    platform::Result<platform::WindowRect> rectangle(platform::WindowId window) override;
    platform::Result<platform::ScreenPoint> cursor_position() override;

    std::optional<platform::OsError> front_error;
    // bring_to_front of a listed window makes it the foreground window when set.
    bool front_moves_focus = true;
    platform::WindowId foreground_window = 0;
    // Process names by id; an id missing here cannot be opened.
    std::map<std::uint32_t, std::string> process_names;
    platform::Result<platform::ScreenPoint> cursor = platform::ScreenPoint{};
    // The time-outs is_responsive was given, in call order.
    std::vector<int> responsive_timeouts;

    void add(FakeWindow window) { windows_.push_back(std::move(window)); }

private:
    const FakeWindow* find(platform::WindowId window) const;

    std::vector<FakeWindow> windows_;
    std::shared_ptr<Log> log_;
};

}  // namespace dorvella::testing
