#include "platform/posix/unix_callback_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/runtime_names.h"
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

std::optional<Endpoint> endpoint_for(const std::optional<std::filesystem::path>& folder,
                                     const std::string& name) {
    auto dir = runtime_folder(folder);
    if (!dir) {
        return std::nullopt;
    }
    std::string stem = runtime_stem(name);
    return Endpoint{*dir / (stem + ".sock"), *dir / (stem + ".sock.lock")};
}

class UnixCallbackServer final : public CallbackServer {
public:
    UnixCallbackServer(std::optional<std::filesystem::path> folder, std::string name)
        : folder_(std::move(folder)),
          name_(std::move(name)),
          logger_(setup_logger("callback_channel", LogCategory::SECURITY)) {}

    ~UnixCallbackServer() override {
        close_instance();
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            // Still ours: nobody else can bind the name while the server lock is held.
            ::unlink(endpoint_.socket_path.c_str());
        }
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);
        }
    }

    // The first instance binds the listening socket; later instances reuse it, so a client
    // that arrives while another is being served waits in the socket's backlog.
    std::optional<OsError> create_instance() override {
        if (listen_fd_ >= 0) {
            return std::nullopt;
        }
        auto endpoint = endpoint_for(folder_, name_);
        if (!endpoint) {
            return windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND);
        }
        std::filesystem::path temp_path = endpoint->socket_path;
        temp_path += "." + std::to_string(::getpid()) + ".tmp";
        sockaddr_un addr{};
        sockaddr_un check{};
        if (!make_address(temp_path, addr) || !make_address(endpoint->socket_path, check)) {
            return windows_error("bind", ERROR_CODE_FILENAME_EXCED_RANGE);
        }

        // One server per name: the lock beside the socket is held for as long as it serves.
        int lock_fd =
            ::open(endpoint->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_fd < 0) {
            return posix_error("open", errno);
        }
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(lock_fd);
            return err == EWOULDBLOCK ? windows_error("flock", ERROR_CODE_PIPE_BUSY)
                                      : posix_error("flock", err);
        }

        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            ::close(lock_fd);
            return posix_error("socket", err);
        }
        // Bound under a temporary name and renamed into place once listening, so a client
        // never finds the name without a listener behind it; the rename also replaces a
        // socket left behind by a crashed instance.
        ::unlink(temp_path.c_str());
        const char* failed = nullptr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            failed = "bind";
        } else if (::chmod(temp_path.c_str(), 0600) != 0) {
            failed = "chmod";
        } else if (::listen(fd, 0) != 0) {
            failed = "listen";
        } else if (::rename(temp_path.c_str(), endpoint->socket_path.c_str()) != 0) {
            failed = "rename";
        }
        if (failed) {
            int err = errno;
            ::close(fd);
            ::unlink(temp_path.c_str());
            ::close(lock_fd);
            return posix_error(failed, err);
        }
        endpoint_ = *endpoint;
        listen_fd_ = fd;
        lock_fd_ = lock_fd;
        return std::nullopt;
    }

    std::optional<OsError> wait_for_client() override {
        if (listen_fd_ < 0) {
            return windows_error("accept", ERROR_CODE_BROKEN_PIPE);
        }
        close_instance();
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return posix_error("accept", errno);
            }
            if (!peer_is_own_user(fd)) {
                ::close(fd);
                continue;
            }
            timeval tv = to_timeval(CLIENT_READ_TIMEOUT_MS);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            client_fd_ = fd;
            return std::nullopt;
        }
    }

    MessageRead read_message(std::size_t max_bytes) override {
        MessageRead result;
        if (client_fd_ < 0) {
            result.error = windows_error("recv", ERROR_CODE_BROKEN_PIPE);
            return result;
        }
        result.data.resize(max_bytes);
        ssize_t n;
        do {
            // MSG_TRUNC makes recv report the packet's full length even when it is cut.
            n = ::recv(client_fd_, result.data.data(), max_bytes, MSG_TRUNC);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            result.error = posix_error("recv", errno);
            result.data.clear();
        } else if (n == 0) {
            // The client closed without writing a message.
            result.error = windows_error("recv", ERROR_CODE_BROKEN_PIPE);
            result.data.clear();
        } else if (static_cast<std::size_t>(n) > max_bytes) {
            result.too_long = true;
        } else {
            result.data.resize(static_cast<std::size_t>(n));
        }
        return result;
    }

    void close_instance() override {
        if (client_fd_ >= 0) {
            ::close(client_fd_);
            client_fd_ = -1;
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
    Endpoint endpoint_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int client_fd_ = -1;
};

}  // namespace

std::unique_ptr<CallbackServer> UnixCallbackChannel::make_server(const std::string& name) {
    return std::make_unique<UnixCallbackServer>(folder_, name);
}

std::optional<OsError> UnixCallbackChannel::send(const std::string& name,
                                                 std::span<const std::uint8_t> message,
                                                 int wait_ms) {
    auto endpoint = endpoint_for(folder_, name);
    if (!endpoint) {
        return windows_error("user_runtime_dir", ERROR_CODE_PATH_NOT_FOUND);
    }
    sockaddr_un addr{};
    if (!make_address(endpoint->socket_path, addr)) {
        return windows_error("connect", ERROR_CODE_FILENAME_EXCED_RANGE);
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return posix_error("socket", errno);
    }
    // connect() on a Unix socket waits up to the send time-out while the server's backlog is
    // full, which is how "the server stayed busy for the whole wait" shows here.
    timeval tv = to_timeval(wait_ms > 0 ? wait_ms : 0);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

    std::optional<OsError> error;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = posix_error("connect", errno);
    } else {
        ssize_t n;
        do {
            n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = posix_error("send", errno);
        }
    }
    ::close(fd);
    return error;
}

std::unique_ptr<CallbackChannel> make_callback_channel() {
    return std::make_unique<UnixCallbackChannel>();
}

}  // namespace dorvella::platform
