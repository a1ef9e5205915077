/*
 * Serves HTTP requests on a loopback port from one background thread, for a program that expects a
 * chat completions service. The constructor opens the listener and starts the thread, which
 * accepts a connection, reads one request, records it, answers it and closes before it accepts the
 * next. The list of records is shared with the thread that calls requests(), so mutex_ guards each
 * access to it. If setup fails, no thread starts and listening() stays false. The destructor
 * closes the listener to end the loop, then joins the thread.
 */
#include "local_chat_server.h"

#include <ws2tcpip.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

namespace dorvella::testing {

namespace {

// send may take only part of the data, so the loop goes on from what was accepted: if 3000 of 5000
// bytes went out, the next call offers the remaining 2000.
bool send_all(SOCKET socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const int count = send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A header's value from the request's header block, by case-insensitive name.
std::optional<std::string> header(const std::string& head, const std::string& name) {
    const std::string lowered = lower(head);
    // The leading line break ties the match to the start of a header line, so the name inside
    // another header's value is not found. Positions in the lowered copy fit head as well, because
    // lowering keeps the length.
    const std::size_t at = lowered.find("\r\n" + lower(name) + ":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // Skips the two line-break characters, the name and the colon: 2 + 1 = 3 plus the name's
    // length.
    std::size_t begin = at + 3 + name.size();
    const std::size_t end = head.find("\r\n", begin);
    while (begin < end && head[begin] == ' ') {
        ++begin;
    }
    return head.substr(begin, end - begin);
}

// dump() writes the JSON on one line with newlines in content escaped, so the blank line that ends
// the event cannot appear inside it.
std::string sse_piece(const std::string& content) {
    const nlohmann::json event = {{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}};
    return "data: " + event.dump() + "\n\n";
}

}  // namespace

LocalChatServer::LocalChatServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    // The port in address is still zero, so bind lets the system pick a free one and getsockname
    // writes the chosen port back into address.
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        listen(listener_, 16) != 0) {
        if (listener_ != INVALID_SOCKET) {
            closesocket(listener_);
        }
        listener_ = INVALID_SOCKET;
        return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and port_ are already set.
    thread_ = std::thread([this] { serve(); });
}

LocalChatServer::~LocalChatServer() {
    stopping_ = true;
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);  // ends the accept
    }
    if (thread_.joinable()) {
        // Waits for an exchange in progress to finish, so the members outlive their use by the
        // thread. WSACleanup must come after it.
        thread_.join();
    }
    WSACleanup();
}

std::vector<ChatRequest> LocalChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalChatServer::serve() {
    while (!stopping_) {
        SOCKET connection = accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET) {
            return;
        }
        handle(connection);
        shutdown(connection, SD_SEND);
        closesocket(connection);
    }
}

void LocalChatServer::handle(SOCKET connection) {
    // Winsock takes this timeout as a DWORD of milliseconds. It limits each recv, not the request
    // as a whole.
    DWORD timeout_ms = 10000;
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof(timeout_ms));
    std::string received;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    while (true) {
        if (head_end == std::string::npos) {
            // Searches everything received so far, so a separator split between two reads is still
            // found. Once found, the headers are not parsed again.
            head_end = received.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const auto length = header(received.substr(0, head_end + 2), "Content-Length");
                body_length = length ? std::stoul(*length) : 0;
            }
        }
        // The separator takes 4 bytes: with head_end 100 and a body of 50, the request is whole at
        // 154 bytes.
        if (head_end != std::string::npos && received.size() >= head_end + 4 + body_length) {
            break;
        }
        const int count = recv(connection, buffer, sizeof(buffer), 0);
        if (count <= 0) {
            return;  // closed or timed out before the whole request arrived
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    // Keeps the last header's line break, which header() needs to find the end of that value.
    const std::string head = received.substr(0, head_end + 2);
    const std::string body = received.substr(head_end + 4, body_length);

    ChatRequest request;
    const std::size_t path_begin = head.find(' ') + 1;
    // For "POST /v1/chat HTTP/1.1" the path begins at 5 and the next space is at 13, giving 8
    // characters.
    request.path = head.substr(path_begin, head.find(' ', path_begin) - path_begin);
    request.authorization = header(head, "Authorization").value_or("");
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so the
    // request is still recorded, with empty text, and gets the non-streamed answer.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("messages") && json["messages"].is_array() &&
        !json["messages"].empty()) {
        const nlohmann::json& last = json["messages"].back();
        if (last.contains("content") && last["content"].is_string()) {
            request.user_text = last["content"].get<std::string>();
        }
    }
    request.stream = json.is_object() && json.value("stream", false);
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // The index stays valid because requests_ only grows, while a reference could dangle after
        // a reallocation. The lock ends with this block, so requests() is not held up during
        // sending and may show the entry with answered still false.
        index = requests_.size();
        requests_.push_back(request);
    }

    bool sent = false;
    if (request.stream) {
        // The && chain stops at the first failed send, so sent is true only if every piece went
        // out. With no Content-Length, closing the connection marks the end of the body.
        sent = send_all(connection,
                        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                        "Cache-Control: no-cache\r\nConnection: close\r\n\r\n") &&
               send_all(connection, sse_piece("Translated: ")) &&
               send_all(connection, sse_piece(request.user_text)) &&
               send_all(connection, "data: [DONE]\n\n");
    } else {
        const nlohmann::json answer = {
            {"id", "chatcmpl-wine"},
            {"object", "chat.completion"},
            {"choices",
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", answer_to(request.user_text)}}},
               {"finish_reason", "stop"}}}}};
        const std::string text = answer.dump();
        sent = send_all(connection,
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Content-Length: " +
                            std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
    }
    std::lock_guard lock(mutex_);
    requests_[index].answered = sent;
}

}  // namespace dorvella::testing
