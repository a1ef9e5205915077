#include "chat_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dorvella::testing {

namespace {

using nlohmann::ordered_json;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads one HTTP request (headers and a Content-Length body). Empty optional when the peer
// closed or sent something that is not HTTP.
std::optional<RecordedRequest> read_request(int fd) {
    std::string buffer;
    char chunk[16384];
    std::size_t header_end = std::string::npos;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }

    RecordedRequest request;
    const std::string_view head(buffer.data(), header_end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        return std::nullopt;
    }
    request.method = std::string(request_line.substr(0, sp1));
    request.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));

    std::size_t content_length = 0;
    bool expect_continue = false;
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(
            start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string name(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        const std::string key = lower(name);
        if (key == "content-length") {
            content_length = static_cast<std::size_t>(std::stoull(value));
        } else if (key == "expect" && lower(value) == "100-continue") {
            expect_continue = true;
        }
        request.headers.emplace_back(std::move(name), std::move(value));
    }

    if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return std::nullopt;
    }
    request.body = buffer.substr(header_end + 4);
    while (request.body.size() < content_length) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        request.body.append(chunk, static_cast<std::size_t>(got));
    }
    request.body.resize(content_length);
    return request;
}

std::string completion_body(const RecordedRequest& request, const ordered_json& content) {
    const ordered_json sent = request.json();
    ordered_json model = "test-model";
    if (sent.is_object() && sent.contains("model")) {
        model = sent["model"];
    }
    ordered_json body = {
        {"id", "chatcmpl-test"},
        {"object", "chat.completion"},
        {"created", 0},
        {"model", model},
        {"choices",
         ordered_json::array({{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"finish_reason", "stop"}}})},
        {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

ordered_json RecordedRequest::json() const {
    return ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
}

ChatReply ChatReply::text(std::string text) {
    return content_value(std::move(text));
}

ChatReply ChatReply::content_value(ordered_json value) {
    ChatReply reply;
    reply.kind = Kind::Completion;
    reply.content = std::move(value);
    return reply;
}

ChatReply ChatReply::http_error(int status, std::string message) {
    const ordered_json body = {{"error", {{"message", message}, {"type", "test_error"}}}};
    return raw(status, body.dump());
}

ChatReply ChatReply::raw(int status, std::string body, std::string content_type) {
    ChatReply reply;
    reply.kind = Kind::Raw;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

ChatReply ChatReply::hang() {
    ChatReply reply;
    reply.kind = Kind::Hang;
    return reply;
}

ChatReply ChatReply::drop() {
    ChatReply reply;
    reply.kind = Kind::Drop;
    return reply;
}

ChatReply ChatReply::after(std::chrono::milliseconds ms) const {
    ChatReply copy = *this;
    copy.delay = ms;
    return copy;
}

ChatTestServer::ChatTestServer() {
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("chat test server: pipe failed");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("chat test server: socket failed");
    }
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error(std::string("chat test server: bind/listen failed: ") +
                                 std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
}

ChatTestServer::~ChatTestServer() {
    stop();
}

std::string ChatTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ChatTestServer::enqueue(ChatReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void ChatTestServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ChatTestServer::set_default_reply(ChatReply reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
}

std::vector<RecordedRequest> ChatTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ChatTestServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool ChatTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ChatTestServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void ChatTestServer::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    const char byte = 'x';
    (void)!::write(wake_pipe_[1], &byte, 1);
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    std::list<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void ChatTestServer::accept_loop() {
    while (!stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        reap_finished_workers();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(workers_mutex_);
        workers_.push_back(Worker{std::thread([this, fd, done] {
                                      serve(fd);
                                      ::close(fd);
                                      done->store(true);
                                  }),
                                  done});
    }
}

void ChatTestServer::reap_finished_workers() {
    std::lock_guard lock(workers_mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

ChatReply ChatTestServer::next_reply(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            ChatReply reply = std::move(queue_.front());
            queue_.pop_front();
            return reply;
        }
        if (!handler_) {
            return default_reply_;
        }
        handler = handler_;
    }
    return handler(request);
}

bool ChatTestServer::wait_interruptible(int fd, std::chrono::milliseconds ms) const {
    const auto deadline = std::chrono::steady_clock::now() + ms;
    while (!stopping_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ms.count() >= 0 && left.count() <= 0) {
            return true;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int timeout = ms.count() < 0 ? -1 : static_cast<int>(left.count());
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            // The client sent more or closed; a closed peer reads as 0 bytes.
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got <= 0) {
                return false;
            }
        }
    }
    return false;
}

void ChatTestServer::serve(int fd) {
    std::optional<RecordedRequest> request = read_request(fd);
    if (!request) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
    }
    recorded_.notify_all();

    const ChatReply reply = next_reply(*request);
    if (reply.delay.count() > 0 && !wait_interruptible(fd, reply.delay)) {
        return;
    }
    switch (reply.kind) {
        case ChatReply::Kind::Hang:
            wait_interruptible(fd, std::chrono::milliseconds(-1));
            return;
        case ChatReply::Kind::Drop:
            return;
        case ChatReply::Kind::Completion:
        case ChatReply::Kind::Raw:
            break;
    }
    const int status = reply.kind == ChatReply::Kind::Raw ? reply.status : 200;
    const std::string body =
        reply.kind == ChatReply::Kind::Raw ? reply.body : completion_body(*request, reply.content);
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nContent-Type: " + reply.content_type +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
    response += body;
    send_all(fd, response);
}

}  // namespace dorvella::testing
