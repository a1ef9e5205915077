#include "platform/posix/callback_channel_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/posix_error.h"
#include "platform/posix/runtime_names.h"
#include "platform/posix/unique_fd.h"
#include "utils/logging.h"

namespace dorvella::platform {

namespace {

// A client that connects and then neither writes nor closes is given up after this long, so it
// cannot hold the one-client-at-a-time server forever.
constexpr int CLIENT_READ_TIMEOUT_MS = 5000;

timeval to_timeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Fills `addr` for `path`; false when the path does not fit into sun_path.
bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
    const std::string& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) {
        return false;
    }
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return true;
}

struct Endpoint {
    std::filesystem::path socket_path;
    std::filesystem::path lock_path;
};

Result<Endpoint> endpoint_for(const std::optional<std::filesystem::path>& folder,
                              const std::string& name) {
    auto dir = runtime_folder(folder);
    if (!dir) {
        return dir.error();
    }
    std::string stem = runtime_stem(name);
    return Endpoint{*dir / (stem + ".sock"), *dir / (stem + ".sock.lock")};
}

// The listening socket of a server and the lock that makes it the only one for its name.
// Closing it removes the socket's name, which is still ours while the lock is held.
struct Listener {
    Endpoint endpoint;
    UniqueFd lock;
    UniqueFd socket;

    Listener() = default;
    Listener(Listener&&) = default;
    Listener& operator=(Listener&&) = default;
    ~Listener() {
        if (socket) {
            socket.reset();
            ::unlink(endpoint.socket_path.c_str());
        }
    }
};

Result<Listener> listen_on(const Endpoint& endpoint) {
    std::filesystem::path temp_path = endpoint.socket_path;
    temp_path += "." + std::to_string(::getpid()) + ".tmp";
    sockaddr_un addr{};
    sockaddr_un check{};
    if (!make_address(temp_path, addr) || !make_address(endpoint.socket_path, check)) {
        return windows_error("bind", ERROR_CODE_FILENAME_EXCED_RANGE);
    }

    // One server per name: the lock beside the socket is held for as long as it serves.
    UniqueFd lock(
        ::open(endpoint.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return posix_error("open", errno);
    }
    if (retry_on_eintr([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
        return errno == EWOULDBLOCK ? windows_error("flock", ERROR_CODE_PIPE_BUSY)
                                    : posix_error("flock", errno);
    }

    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) {
        return posix_error("socket", errno);
    }
    // Bound under a temporary name and renamed into place once listening, so a client never
    // finds the name without a listener behind it; the rename also replaces a socket left
    // behind by a crashed instance.
    ::unlink(temp_path.c_str());
    const char* failed = nullptr;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        failed = "bind";
    } else if (::chmod(temp_path.c_str(), 0600) != 0) {
        failed = "chmod";
    } else if (::listen(socket.get(), 0) != 0) {
        failed = "listen";
    } else if (::rename(temp_path.c_str(), endpoint.socket_path.c_str()) != 0) {
        failed = "rename";
    }
    if (failed) {
        int err = errno;
        ::unlink(temp_path.c_str());
        return posix_error(failed, err);
    }
    Listener listener;
    listener.endpoint = endpoint;
    listener.lock = std::move(lock);
    listener.socket = std::move(socket);
    return listener;
}

class UnixCallbackServer final : public CallbackServer {
public:
    UnixCallbackServer(std::optional<std::filesystem::path> folder, std::string name)
        : folder_(std::move(folder)),
          name_(std::move(name)),
          logger_(setup_logger("callback_channel", LogCategory::SECURITY)),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    ~UnixCallbackServer() override { close_instance(); }

    // The first instance binds the listening socket; later instances reuse it, so a client
    // that arrives while another is being served waits in the socket's backlog.
    Result<void> create_instance() override {
        if (listener_) {
            return {};
        }
        auto endpoint = endpoint_for(folder_, name_);
        if (!endpoint) {
            return endpoint.error();
        }
        auto listener = listen_on(*endpoint);
        if (!listener) {
            return listener.error();
        }
        listener_ = std::make_unique<Listener>(std::move(*listener));
        return {};
    }

    Result<void> wait_for_client() override {
        if (!listener_) {
            return windows_error("accept", ERROR_CODE_BROKEN_PIPE);
        }
        close_instance();
        for (;;) {
            if (interrupted_) {
                return windows_error("accept", ERROR_CODE_OPERATION_ABORTED);
            }
            if (wake_) {
                // Waits for a client or for interrupt(), whichever comes first.
                pollfd waits[2] = {{listener_->socket.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                if (::poll(waits, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return posix_error("poll", errno);
                }
                if (waits[1].revents != 0) {
                    continue;  // interrupted_ is set
                }
            }
            UniqueFd client(::accept4(listener_->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return posix_error("accept", errno);
            }
            if (!peer_is_own_user(client.get())) {
                continue;
            }
            timeval tv = to_timeval(CLIENT_READ_TIMEOUT_MS);
            ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            client_ = std::move(client);
            return {};
        }
    }

    Result<Message> read_message(std::size_t max_bytes) override {
        if (!client_) {
            return windows_error("recv", ERROR_CODE_BROKEN_PIPE);
        }
        Message message;
        message.data.resize(max_bytes);
        // MSG_TRUNC makes recv report the packet's full length even when it is cut.
        ssize_t n = retry_on_eintr(
            [&] { return ::recv(client_.get(), message.data.data(), max_bytes, MSG_TRUNC); });
        if (n < 0) {
            return posix_error("recv", errno);
        }
        if (n == 0) {
            // The client closed without writing a message.
            return windows_error("recv", ERROR_CODE_BROKEN_PIPE);
        }
        if (static_cast<std::size_t>(n) > max_bytes) {
            message.too_long = true;
        } else {
            message.data.resize(static_cast<std::size_t>(n));
        }
        return message;
    }

    void close_instance() override { client_.reset(); }

    void interrupt() override {
        interrupted_ = true;
        if (wake_) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
        }
    }

private:
    bool peer_is_own_user(int fd) {
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            log_error(logger_, "Refused callback connection: peer credentials unavailable",
                      LogCategory::SECURITY);
            return false;
        }
        if (cred.uid != ::geteuid()) {
            log_error(logger_,
                      "Refused callback connection from another user (uid " +
                          std::to_string(cred.uid) + ")",
                      LogCategory::SECURITY);
            return false;
        }
        return true;
    }

    std::optional<std::filesystem::path> folder_;
    std::string name_;
    Logger& logger_;
    std::unique_ptr<Listener> listener_;
    UniqueFd client_;
    // Made readable by interrupt(); without one (eventfd failed) a blocked wait is not woken,
    // but a later one still sees interrupted_.
    UniqueFd wake_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<CallbackServer> UnixCallbackChannel::make_server(const std::string& name) {
    return std::make_unique<UnixCallbackServer>(folder_, name);
}

Result<void> UnixCallbackChannel::send(const std::string& name,
                                       std::span<const std::uint8_t> message, int wait_ms) {
    auto endpoint = endpoint_for(folder_, name);
    if (!endpoint) {
        return endpoint.error();
    }
    sockaddr_un addr{};
    if (!make_address(endpoint->socket_path, addr)) {
        return windows_error("connect", ERROR_CODE_FILENAME_EXCED_RANGE);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        return posix_error("socket", errno);
    }
    // connect() on a Unix socket waits up to the send time-out while the server's backlog is
    // full, which is how "the server stayed busy for the whole wait" shows here.
    timeval tv = to_timeval(wait_ms > 0 ? wait_ms : 0);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    if (retry_on_eintr([&] {
            return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        }) != 0) {
        return posix_error("connect", errno);
    }
    if (retry_on_eintr(
            [&] { return ::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL); }) < 0) {
        return posix_error("send", errno);
    }
    return {};
}

}  // namespace dorvella::platform
