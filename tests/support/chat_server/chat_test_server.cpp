#include "chat_test_server.h"

#include "test_certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace dorvella::testing {

namespace {

using nlohmann::ordered_json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can be.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Text of only spaces and tabs gives an empty string; the early return keeps npos out of substr.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Codes not listed still get a phrase, so a scripted 418 goes out as "418 Status"; the number is
// what counts for a client.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 307:
            return "Temporary Redirect";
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

// Splits the head of a request (up to the blank line) into `request`; the body length and
// whether the client waits for "100 Continue".
bool parse_head(std::string_view head, RecordedRequest& request, std::size_t& content_length,
                bool& expect_continue) {
    // The caller cuts the head off before its blank line, so a request without headers has no line
    // break here. substr then takes the whole head and the loop below does not run.
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    // Without a first space, npos is passed on and this search fails too; npos + 1 would wrap to 0
    // and search from the start.
    const auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        return false;
    }
    request.method = std::string(request_line.substr(0, sp1));
    // For "POST /chat HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters from
    // position 5.
    request.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));

    content_length = 0;
    expect_continue = false;
    // The last header line has no line break of its own: line_end becomes npos while that line is
    // being handled, and the loop ends after it.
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
        // Headers keep their spelling, order and repeats as the client sent them; only the
        // comparison above uses the lower-case copy.
        request.headers.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// These deleters let unique_ptr own the OpenSSL objects, so they are freed even when the TLS setup
// throws halfway.
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Reports the oldest entry in this thread's OpenSSL error queue. The text comes back in a static
// buffer and is copied into the exception at once.
[[noreturn]] void tls_failure(const char* what) {
    throw std::runtime_error(std::string("chat test server: ") + what + ": " +
                             ERR_error_string(ERR_get_error(), nullptr));
}

// The BIO reads straight from the string's memory and makes no copy, so the string must outlive
// it.
std::unique_ptr<BIO, BioDeleter> pem_source(const std::string& pem) {
    return std::unique_ptr<BIO, BioDeleter>(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Built when the request is answered, not when the reply is scripted, because it repeats the model
// named in the request; "test-model" stands in when the request names none. The content may be any
// JSON value, so a test can also send null or a list.
std::string completion_body(const RecordedRequest& request, const ordered_json& content,
                            const std::string& finish_reason) {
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
                               {"finish_reason", finish_reason}}})},
        {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
    // Invalid UTF-8 is replaced by U+FFFD. The default handler would throw, and an exception that
    // leaves a worker thread ends the process.
    return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

// Ignores case, as HTTP header names do, and returns the first match when a header was sent more
// than once.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

// A body that is not JSON gives a discarded value instead of an exception. is_object() is false
// for it, which is what the callers test.
ordered_json RecordedRequest::json() const {
    return ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// The content of the last message, which is expected to be a string. The checks go from the
// outside in because reading a missing key of a const JSON object is undefined; a body of another
// shape gives an empty string.
std::string RecordedRequest::user_text() const {
    const ordered_json body_json = json();
    if (!body_json.is_object() || !body_json.contains("messages") ||
        !body_json["messages"].is_array() || body_json["messages"].empty()) {
        return {};
    }
    const ordered_json& last = body_json["messages"].back();
    return last.is_object() ? last.value("content", "") : std::string();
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

// For answers that end for another reason than the usual one, such as "length" for a text that was
// cut off.
ChatReply ChatReply::finished(std::string text, std::string finish_reason) {
    ChatReply reply = content_value(std::move(text));
    reply.finish_reason = std::move(finish_reason);
    return reply;
}

ChatReply ChatReply::model_list(const std::vector<std::string>& ids) {
    ordered_json data = ordered_json::array();
    for (const std::string& id : ids) {
        data.push_back({{"id", id}, {"object", "model"}, {"created", 0}, {"owned_by", "test"}});
    }
    return raw(200, ordered_json{{"object", "list"}, {"data", data}}.dump());
}

// The error sits in an "error" object with a message and a type, and the status is sent as given.
ChatReply ChatReply::http_error(int status, std::string message) {
    const ordered_json body = {{"error", {{"message", message}, {"type", "test_error"}}}};
    return raw(status, body.dump());
}

// Status and body go out exactly as given, so the body may be broken JSON or empty; only the
// Content-Length is worked out when the reply is sent.
ChatReply ChatReply::raw(int status, std::string body, std::string content_type) {
    ChatReply reply;
    reply.kind = Kind::Raw;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

// The request is read and recorded, then nothing is sent until the client closes or the server
// stops.
ChatReply ChatReply::hang() {
    ChatReply reply;
    reply.kind = Kind::Hang;
    return reply;
}

// The connection closes after the request without a single byte of response.
ChatReply ChatReply::drop() {
    ChatReply reply;
    reply.kind = Kind::Drop;
    return reply;
}

// Works on a copy, so calls can be chained and the reply they start from stays as it was. The
// extra headers go out with completion, raw and stream replies; the hang, drop, endless and drip
// kinds do not use them.
ChatReply ChatReply::with_header(std::string name, std::string value) const {
    ChatReply copy = *this;
    copy.extra_headers.emplace_back(std::move(name), std::move(value));
    return copy;
}

ChatReply ChatReply::endless() {
    ChatReply reply;
    reply.kind = Kind::Endless;
    return reply;
}

// After the headers one space goes out per interval, and no answer ever follows. The client keeps
// seeing traffic, so a limit on idle time alone does not end the request.
ChatReply ChatReply::drip(std::chrono::milliseconds interval) {
    ChatReply reply;
    reply.kind = Kind::Drip;
    reply.drip_interval = interval;
    return reply;
}

// One server-sent event: a data line and the blank line that closes it. The JSON is written
// without line breaks, and a newline in the text is escaped, so the event stays on one line.
std::string ChatReply::delta_event(const std::string& text) {
    const ordered_json chunk = {
        {"id", "chatcmpl-test"},
        {"object", "chat.completion.chunk"},
        {"choices", ordered_json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}};
    return "data: " + chunk.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n\n";
}

// A role event without content comes first, then one event per text, then the end marker. Two
// texts make four pieces, numbered 0 to 3, so held_before(2, gate) holds back the second text.
ChatReply ChatReply::stream(std::vector<std::string> texts, std::chrono::milliseconds interval) {
    std::vector<std::string> pieces;
    pieces.push_back(
        "data: {\"choices\": [{\"index\": 0, \"delta\": {\"role\": \"assistant\"}}]}\n\n");
    for (const std::string& text : texts) {
        pieces.push_back(delta_event(text));
    }
    pieces.push_back("data: [DONE]\n\n");
    return sse(std::move(pieces), interval);
}

ChatReply ChatReply::stream_finished(std::vector<std::string> texts, std::string finish_reason,
                                     std::chrono::milliseconds interval) {
    ChatReply reply = stream(std::move(texts), interval);
    const ordered_json chunk = {
        {"id", "chatcmpl-test"},
        {"object", "chat.completion.chunk"},
        {"choices", ordered_json::array({{{"index", 0},
                                          {"delta", ordered_json::object()},
                                          {"finish_reason", finish_reason}}})}};
    // stream() puts [DONE] last, so the position before the end always exists and the finish event
    // lands between the last text and the marker.
    reply.pieces.insert(reply.pieces.end() - 1, "data: " + chunk.dump() + "\n\n");
    return reply;
}

// Each piece becomes one HTTP chunk and need not be a whole event, so a test can cut an event
// anywhere, even inside a character.
ChatReply ChatReply::sse(std::vector<std::string> raw_pieces, std::chrono::milliseconds interval) {
    ChatReply reply;
    reply.kind = Kind::Stream;
    reply.content_type = "text/event-stream";
    reply.pieces = std::move(raw_pieces);
    reply.drip_interval = interval;
    return reply;
}

// The index counts pieces from 0, empty ones included; at or beyond their number nothing is held.
// The gate is shared, so the test can release it while the worker waits.
ChatReply ChatReply::held_before(std::size_t index, std::shared_ptr<StreamGate> gate) const {
    ChatReply copy = *this;
    copy.gate = std::move(gate);
    copy.gate_index = index;
    return copy;
}

// The delay comes before the first byte of the response, whatever the kind of reply.
ChatReply ChatReply::after(std::chrono::milliseconds ms) const {
    ChatReply copy = *this;
    copy.delay = ms;
    return copy;
}

// The server's TLS context with the key and self-signed certificate of make_test_certificate
// (for 127.0.0.1), the certificate also written to a PEM file.
struct ChatTestServer::Tls {
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx;
    std::string pem_path;

    Tls() {
        // Declared first so that it is destroyed last: both BIOs below read from its strings.
        const TestCertificate made = make_test_certificate();
        auto cert_source = pem_source(made.certificate_pem);
        auto key_source = pem_source(made.private_key_pem);
        std::unique_ptr<X509, X509Deleter> cert(
            PEM_read_bio_X509(cert_source.get(), nullptr, nullptr, nullptr));
        std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
            PEM_read_bio_PrivateKey(key_source.get(), nullptr, nullptr, nullptr));
        if (!cert || !key) {
            tls_failure("certificate");
        }

        ctx.reset(SSL_CTX_new(TLS_server_method()));
        // The context takes its own references to the certificate and the key, so the local owners
        // may free theirs when the constructor ends.
        if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
            tls_failure("TLS context");
        }

        // mkstemp replaces the X's in place, so the path has to be a writable string. It creates a
        // new file each time, and several servers can run side by side.
        std::string path =
            (std::filesystem::temp_directory_path() / "chat-test-ca-XXXXXX").string();
        const int fd = ::mkstemp(path.data());
        if (fd < 0) {
            throw std::runtime_error("chat test server: no temporary certificate file");
        }
        FILE* file = ::fdopen(fd, "w");
        const bool written = file != nullptr && std::fwrite(made.certificate_pem.data(), 1,
                                                            made.certificate_pem.size(),
                                                            file) == made.certificate_pem.size();
        // After a successful fdopen the descriptor belongs to the FILE, and fclose closes it. Only
        // when fdopen fails must it be closed directly.
        if (file != nullptr) {
            std::fclose(file);
        } else {
            ::close(fd);
        }
        // A destructor does not run for an object whose constructor throws, so the file is removed
        // here.
        if (!written) {
            std::filesystem::remove(path);
            throw std::runtime_error("chat test server: certificate file not written");
        }
        pem_path = std::move(path);
    }

    ~Tls() {
        // The form with an error code does not throw, as a destructor must not, even if the file
        // is already gone.
        std::error_code ignored;
        std::filesystem::remove(pem_path, ignored);
    }
};

// One accepted connection: its socket, its TLS state and the bytes read past the last request.
struct ChatTestServer::Connection {
    // Not closed by this type. The worker closes the socket once serve() has returned, which is
    // after the destructor has freed the TLS state that uses it.
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pending;

    ~Connection() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
    }
};

// The accept thread starts last, when the certificate, the pipe and the listening socket are
// ready. A client may connect as soon as the constructor returns.
ChatTestServer::ChatTestServer(ChatServerOptions options) : options_(options) {
    if (options_.tls) {
        // A TLS write to a client that went away must fail, not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        tls_ = std::make_unique<Tls>();
        ca_file_ = tls_->pem_path;
    }
    // stop() writes one byte here and nothing reads it, so the pipe stays readable and wakes every
    // thread that polls it, not just the first.
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("chat test server: pipe failed");
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        throw std::runtime_error("chat test server: socket failed");
    }
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port; getsockname() below finds out which one it chose.
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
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
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Queued replies are used once each, in the order they were added.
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

void ChatTestServer::set_models(std::vector<std::string> ids) {
    set_models_reply(ChatReply::model_list(ids));
}

void ChatTestServer::set_models_reply(ChatReply reply) {
    std::lock_guard lock(mutex_);
    models_reply_ = std::move(reply);
}

// Returns a copy, as the workers may add to the list while the caller looks through it.
std::vector<RecordedRequest> ChatTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ChatTestServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts what was recorded since the last clear_requests(), including requests that came before
// the call, and returns false when the time runs out. A request is recorded before it is answered,
// so this also works for replies that hang.
bool ChatTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ChatTestServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Safe to call more than once: the exchange lets only the first call through, and the destructor
// calls it again. The accept thread is joined first, so no worker can be added after the list is
// taken. The descriptors are closed last because the workers poll the pipe until they end.
void ChatTestServer::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    const char byte = 'x';
    (void)!::write(wake_pipe_[1], &byte, 1);
    if (accept_thread_.joinable()) {
        accept_thread_.join();
    }
    // The workers are joined outside the lock, on a list of their own.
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
        // The wake pipe is looked at before the listening socket, so a connection that arrives
        // during a stop is not accepted.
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
        // As servers do: without it, the small writes of a TLS handshake wait for the
        // client's delayed acknowledgement (40 ms on Linux).
        const int no_delay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        ++connections_;
        // Threads that have ended are joined on each new connection, so a long test does not pile
        // them up.
        reap_finished_workers();
        // The flag is shared between the thread and its list entry, so neither depends on where
        // the other is stored.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(workers_mutex_);
        workers_.push_back(Worker{std::thread([this, fd, done] {
                                      // The order matters: serve() frees the TLS state, then the
                                      // socket is closed, and the flag is set last. A join on a
                                      // worker with the flag set therefore hardly waits.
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

// Looks for a reply in a fixed order: the model list for a GET on a path ending in "/models", then
// the queue, the handler and the default reply. A model request answered from the list uses up
// nothing from the queue.
ChatReply ChatTestServer::next_reply(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (models_reply_ && request.method == "GET" && request.path.ends_with("/models")) {
            return *models_reply_;
        }
        if (!queue_.empty()) {
            ChatReply reply = std::move(queue_.front());
            queue_.pop_front();
            return reply;
        }
        if (!handler_) {
            return default_reply_;
        }
        // Copied so that it can be called after the lock is released. A handler may then call the
        // server's own methods without a deadlock, but it can run on several connections at once.
        handler = handler_;
    }
    return handler(request);
}

// Returns true when the full time has passed, and false when the server stops, the poll fails or
// the client goes away. A negative time has no end, so such a wait only ever returns false.
bool ChatTestServer::wait_interruptible(const Connection& connection,
                                        std::chrono::milliseconds ms) const {
    const auto deadline = std::chrono::steady_clock::now() + ms;
    while (!stopping_) {
        // Worked out again on each pass, so an interrupted poll or early data from the client does
        // not lengthen the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (ms.count() >= 0 && left.count() <= 0) {
            return true;
        }
        pollfd fds[2] = {{connection.fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int timeout = ms.count() < 0 ? -1 : static_cast<int>(left.count());
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        if (fds[0].revents != 0) {
            // The client sent more or closed; a closed peer reads as 0 bytes. Under TLS,
            // anything the client sends while it waits is its closing alert.
            char byte;
            // Peeking leaves the byte in the socket for the next read_request(), in case the
            // client has sent more rather than closed.
            const ssize_t got = ::recv(connection.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got <= 0 || connection.ssl != nullptr) {
                return false;
            }
        }
    }
    return false;
}

// Waits for data and appends the result of one read, at most 16384 bytes, to the buffer. False
// means that the peer closed, the read failed or the server is stopping; callers loop until they
// have enough.
bool ChatTestServer::receive(Connection& connection, std::string& out) const {
    char chunk[16384];
    while (true) {
        // OpenSSL may already hold decrypted bytes from the last record. The socket does not show
        // them as readable, so polling now could wait for data that has already arrived.
        if (connection.ssl == nullptr || SSL_pending(connection.ssl) == 0) {
            pollfd fds[2] = {{connection.fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (fds[1].revents != 0 || stopping_) {
                return false;
            }
        }
        if (connection.ssl != nullptr) {
            const int got = SSL_read(connection.ssl, chunk, sizeof chunk);
            if (got > 0) {
                out.append(chunk, static_cast<std::size_t>(got));
                return true;
            }
            const int error = SSL_get_error(connection.ssl, got);
            // What arrived held no complete application data yet, so the loop polls again.
            if (error == SSL_ERROR_WANT_READ) {
                continue;
            }
            return false;
        }
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

bool ChatTestServer::send_all(Connection& connection, std::string_view data) const {
    while (!data.empty()) {
        if (connection.ssl != nullptr) {
            // SSL_write takes its length as an int, so large data goes out in steps of at most 1
            // MiB.
            const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
            const int sent = SSL_write(connection.ssl, data.data(), chunk);
            if (sent <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. send() may
        // take only part of the data, and the loop sends the rest.
        const ssize_t sent = ::send(connection.fd, data.data(), data.size(), MSG_NOSIGNAL);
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
// closed, the server stops, or the peer sent something that is not HTTP.
std::optional<RecordedRequest> ChatTestServer::read_request(Connection& connection) const {
    // Bytes that belong to the next request stay in the connection's buffer between calls.
    std::string& buffer = connection.pending;
    std::size_t header_end = std::string::npos;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receive(connection, buffer)) {
            return std::nullopt;
        }
    }
    RecordedRequest request;
    std::size_t content_length = 0;
    bool expect_continue = false;
    if (!parse_head(std::string_view(buffer.data(), header_end), request, content_length,
                    expect_continue)) {
        return std::nullopt;
    }
    // A client that asked for this holds its body back until it gets the go-ahead, so it must be
    // sent before the wait for the body below.
    if (expect_continue && !send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return std::nullopt;
    }
    buffer.erase(0, header_end + 4);
    while (buffer.size() < content_length) {
        if (!receive(connection, buffer)) {
            return std::nullopt;
        }
    }
    // With a 30-byte head, blank line included, a Content-Length of 5 and 42 bytes received, the
    // body is 5 bytes and 7 stay for the next request.
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    return request;
}

void ChatTestServer::serve(int fd) {
    Connection connection;
    connection.fd = fd;
    if (tls_) {
        connection.ssl = SSL_new(tls_->ctx.get());
        // SSL_accept carries out the handshake. If it fails, as when the client does not trust the
        // certificate, no request is recorded and the connection just ends.
        if (connection.ssl == nullptr || SSL_set_fd(connection.ssl, fd) != 1 ||
            SSL_accept(connection.ssl) != 1) {
            return;
        }
    }
    std::size_t answered = 0;
    while (!stopping_) {
        std::optional<RecordedRequest> request = read_request(connection);
        if (!request) {
            break;
        }
        {
            std::lock_guard lock(mutex_);
            // Recorded before the reply is chosen, so a handler that looks at the requests finds
            // the current one among them.
            requests_.push_back(*request);
        }
        recorded_.notify_all();
        if (!answer(connection, *request) || !options_.keep_alive) {
            break;
        }
        ++answered;
        // Zero means no limit. With 2, the connection closes after the second answer.
        if (options_.requests_per_connection != 0 && answered >= options_.requests_per_connection) {
            break;  // closed without notice: the client finds out on its next request
        }
    }
    if (connection.ssl != nullptr) {
        // Sends the TLS closing alert but does not wait for the client's.
        SSL_shutdown(connection.ssl);
    }
}

// Sends one reply and returns whether the connection can take another request. The hang, drop,
// endless and drip kinds leave no complete response behind, so they return false.
bool ChatTestServer::answer(Connection& connection, const RecordedRequest& request) {
    const ChatReply reply = next_reply(request);
    if (reply.delay.count() > 0 && !wait_interruptible(connection, reply.delay)) {
        return false;
    }
    switch (reply.kind) {
        case ChatReply::Kind::Hang:
            wait_interruptible(connection, std::chrono::milliseconds(-1));
            return false;
        case ChatReply::Kind::Drop:
            return false;
        case ChatReply::Kind::Endless: {
            // No length: the body runs until the client closes or the server stops.
            if (!send_all(connection,
                          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Connection: close\r\n\r\n{\"choices\": \"")) {
                return false;
            }
            // The body opened a JSON string that is never closed, and each round adds 64 KiB to
            // it, so a client needs a size limit of its own to get away.
            const std::string chunk(64 * 1024, 'a');
            while (!stopping_ && send_all(connection, chunk)) {
            }
            return false;
        }
        case ChatReply::Kind::Drip: {
            if (!send_all(connection,
                          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Connection: close\r\n\r\n")) {
                return false;
            }
            // Ends when a write fails, the client closes or the server stops.
            while (send_all(connection, " ") &&
                   wait_interruptible(connection, reply.drip_interval)) {
            }
            return false;
        }
        case ChatReply::Kind::Stream:
            if (!send_stream(connection, reply)) {
                // A stream broken off by stop() is not counted, so the number tells how often a
                // stream failed while the server was running, as when a client cancels.
                if (!stopping_) {
                    ++streams_cut_;
                }
                return false;
            }
            return true;
        case ChatReply::Kind::Completion:
        case ChatReply::Kind::Raw:
            break;
    }
    const int status = reply.kind == ChatReply::Kind::Raw ? reply.status : 200;
    const std::string body = reply.kind == ChatReply::Kind::Raw
                                 ? reply.body
                                 : completion_body(request, reply.content, reply.finish_reason);
    // The length counts the bytes of the body; on a connection that stays open it is how the
    // client knows where the response ends.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                           "\r\nContent-Type: " + reply.content_type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : reply.extra_headers) {
        response += name + ": " + value + "\r\n";
    }
    response += options_.keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    response += body;
    return send_all(connection, response);
}

// Sends the pieces as chunks, since the response gives no total length. False means that the
// stream was cut before its final chunk and the connection cannot be used again.
bool ChatTestServer::send_stream(Connection& connection, const ChatReply& reply) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + reply.content_type +
                       "\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : reply.extra_headers) {
        head += name + ": " + value + "\r\n";
    }
    head += options_.keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    if (!send_all(connection, head)) {
        return false;
    }
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
        // The pause lies between pieces, so the first one follows the headers at once.
        if (i > 0 && reply.drip_interval.count() > 0 &&
            !wait_interruptible(connection, reply.drip_interval)) {
            return false;
        }
        // Tells the test that the stream has got this far, then waits in steps of 10 ms until the
        // gate opens. The short steps also notice a client that leaves or a server that stops.
        if (reply.gate && i == reply.gate_index) {
            reply.gate->mark_reached();
            while (!reply.gate->released()) {
                if (!wait_interruptible(connection, std::chrono::milliseconds(10))) {
                    return false;
                }
            }
        }
        const std::string& piece = reply.pieces[i];
        if (piece.empty()) {
            continue;  // an empty chunk would end the body
        }
        char size[32];
        // HTTP writes the chunk size in hexadecimal: a piece of 26 bytes is announced as "1a".
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        if (!send_all(connection, std::string(size) + piece + "\r\n")) {
            return false;
        }
    }
    // The chunk of size zero ends the body and leaves the connection ready for the next request.
    return send_all(connection, "0\r\n\r\n");
}

// The socket is bound but never listens, so connections to its port are refused. Keeping it open
// reserves the port, and no other program can take it and answer while the object lives.
RefusingAddress::RefusingAddress() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        throw std::runtime_error("cannot open a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in the address is still zero, so the kernel picks a free one and getsockname
    // reports it.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

RefusingAddress::~RefusingAddress() {
    ::close(socket_);
}

std::string RefusingAddress::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace dorvella::testing
