/*
 * Carries messages one way, from a sending process to a serving one, over a named pipe. On the
 * server side create_instance must come first, since wait_for_client and read_message work on the
 * handle it leaves in pipe_. The sender waits for a free instance, opens it, compares the user at
 * the other end with its own, and writes only if they match. Where a method returns an optional
 * OsError, nullopt means success; read_message puts its error into the result instead.
 */
#include <windows.h>

#include <vector>

#include "platform/callback_channel.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

// Sizes the kernel's pipe buffers only; the longest message accepted is set by the max_bytes given
// to read_message.
constexpr DWORD PIPE_BUFFER_BYTES = 65536;

class NamedPipeServer final : public CallbackServer {
public:
    explicit NamedPipeServer(std::wstring name) : name_(std::move(name)) {}
    ~NamedPipeServer() override { close_instance(); }

    std::optional<OsError> create_instance() override {
        // The pipe allows a single instance, so the old one must be closed first or
        // CreateNamedPipeW would find the name busy.
        close_instance();
        // Inbound means that clients write and the server reads. Message mode keeps the bounds of
        // each write, so one ReadFile yields one message however many bytes were asked for.
        HANDLE pipe = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return win32::last_error("CreateNamedPipe", GetLastError());
        }
        // Stored only after success, so a failed creation leaves pipe_ invalid and nothing for
        // close_instance to close.
        pipe_ = pipe;
        return std::nullopt;
    }

    std::optional<OsError> wait_for_client() override {
        if (ConnectNamedPipe(pipe_, nullptr)) {
            return std::nullopt;
        }
        DWORD error = GetLastError();
        // ERROR_PIPE_CONNECTED: the client came before this call. ERROR_NO_DATA: it also
        // already closed its end; what it wrote is still there to be read.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
            return std::nullopt;
        }
        return win32::last_error("ConnectNamedPipe", error);
    }

    MessageRead read_message(std::size_t max_bytes) override {
        MessageRead result;
        // The buffer starts at the full limit and is then cut to what arrived: with max_bytes 4096
        // and a message of 100 bytes, data ends up 100 bytes long.
        result.data.resize(max_bytes);
        DWORD read = 0;
        if (ReadFile(pipe_, result.data.data(), static_cast<DWORD>(max_bytes), &read, nullptr)) {
            result.data.resize(read);
            return result;
        }
        DWORD error = GetLastError();
        // The message is longer than max_bytes. Its first part is returned with too_long set and
        // no error, and the rest stays in the pipe.
        if (error == ERROR_MORE_DATA) {
            result.too_long = true;
            result.data.resize(read);
            return result;
        }
        result.data.clear();
        result.error = win32::last_error("ReadFile", error);
        return result;
    }

    void close_instance() override {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe_);
            pipe_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

// The SID of the user a token belongs to, as raw bytes (empty on failure).
std::vector<unsigned char> token_user(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    // The buffer holds a TOKEN_USER whose Sid points into the same block. Returning the vector by
    // move keeps that block in place; a copy would still point into the original's memory.
    return buffer;
}

// Empty when either the token cannot be opened or its user cannot be read. The token handle is
// closed on both outcomes of token_user.
std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    auto user = token_user(token);
    CloseHandle(token);
    return user;
}

// The pipe name is global; before a secret is written into it, make sure the process serving
// it runs under this process's own user.
std::optional<OsError> check_server_user(HANDLE pipe) {
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server_pid)) {
        return win32::last_error("GetNamedPipeServerProcessId", GetLastError());
    }
    // The limited query right is enough to open the process's token and asks for less than full
    // query access.
    HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid);
    if (!server) {
        return win32::last_error("OpenProcess", GetLastError());
    }
    auto server_user = process_user(server);
    CloseHandle(server);
    auto own_user = process_user(GetCurrentProcess());
    if (server_user.empty() || own_user.empty()) {
        return win32::last_error("OpenProcessToken", GetLastError());
    }
    // Both SIDs lie inside the two vectors, which therefore have to outlive the comparison.
    auto* server_sid = reinterpret_cast<TOKEN_USER*>(server_user.data())->User.Sid;
    auto* own_sid = reinterpret_cast<TOKEN_USER*>(own_user.data())->User.Sid;
    if (!EqualSid(server_sid, own_sid)) {
        // A server run by another user is reported as access denied, which stops send before it
        // writes.
        return win32::last_error("GetNamedPipeServerProcessId", ERROR_ACCESS_DENIED);
    }
    return std::nullopt;
}

class NamedPipeCallbackChannel final : public CallbackChannel {
public:
    std::unique_ptr<CallbackServer> make_server(const std::string& name) override {
        return std::make_unique<NamedPipeServer>(win32::to_wide(name));
    }

    std::optional<OsError> send(const std::string& name, std::span<const std::uint8_t> message,
                                int wait_ms) override {
        std::wstring wide = win32::to_wide(name);
        // Waits for an instance that is free to connect. If no pipe of this name exists at all, it
        // fails at once instead of using up the wait.
        if (!WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(wait_ms))) {
            return win32::last_error("WaitNamedPipe", GetLastError());
        }
        // FILE_READ_ATTRIBUTES lets the server's process id be read from a write-only pipe.
        HANDLE pipe = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return win32::last_error("CreateFile", GetLastError());
        }
        // The check uses the handle that will carry the message, so it concerns the very server
        // that would receive it. On a mismatch the write is skipped, but CloseHandle is still
        // reached.
        std::optional<OsError> error = check_server_user(pipe);
        if (!error) {
            DWORD written = 0;
            if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written,
                           nullptr)) {
                error = win32::last_error("WriteFile", GetLastError());
            }
        }
        CloseHandle(pipe);
        return error;
    }
};

}  // namespace

std::unique_ptr<CallbackChannel> make_callback_channel() {
    return std::make_unique<NamedPipeCallbackChannel>();
}

}  // namespace dorvella::platform
