#include "platform/win32/callback_channel_win32.h"

#include <windows.h>

#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

constexpr DWORD PIPE_BUFFER_BYTES = 65536;

class NamedPipeServer final : public CallbackServer {
public:
    explicit NamedPipeServer(std::wstring name) : name_(std::move(name)) {}

    Result<void> create_instance() override {
        close_instance();
        win32::UniqueHandle pipe(
            CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                             PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, nullptr));
        if (!pipe) {
            return win32::last_error("CreateNamedPipe", GetLastError());
        }
        pipe_ = std::move(pipe);
        return {};
    }

    Result<void> wait_for_client() override {
        if (ConnectNamedPipe(pipe_.get(), nullptr)) {
            return {};
        }
        DWORD error = GetLastError();
        // ERROR_PIPE_CONNECTED: the client came before this call. ERROR_NO_DATA: it also
        // already closed its end; what it wrote is still there to be read.
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
            return {};
        }
        return win32::last_error("ConnectNamedPipe", error);
    }

    Result<Message> read_message(std::size_t max_bytes) override {
        Message message;
        message.data.resize(max_bytes);
        DWORD read = 0;
        if (ReadFile(pipe_.get(), message.data.data(), static_cast<DWORD>(max_bytes), &read,
                     nullptr)) {
            message.data.resize(read);
            return message;
        }
        DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            message.too_long = true;
            message.data.resize(read);
            return message;
        }
        return win32::last_error("ReadFile", error);
    }

    void close_instance() override { pipe_.reset(); }

private:
    std::wstring name_;
    win32::UniqueHandle pipe_;
};

// The SID of the user a token belongs to, as raw bytes (empty on failure).
std::vector<unsigned char> token_user(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    win32::UniqueHandle token(raw);
    return token_user(token.get());
}

// The pipe name is global; before a secret is written into it, make sure the process serving
// it runs under this process's own user.
Result<void> check_server_user(HANDLE pipe) {
    ULONG server_pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server_pid)) {
        return win32::last_error("GetNamedPipeServerProcessId", GetLastError());
    }
    win32::UniqueHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    if (!server) {
        return win32::last_error("OpenProcess", GetLastError());
    }
    auto server_user = process_user(server.get());
    auto own_user = process_user(GetCurrentProcess());
    if (server_user.empty() || own_user.empty()) {
        return win32::last_error("OpenProcessToken", GetLastError());
    }
    auto* server_sid = reinterpret_cast<TOKEN_USER*>(server_user.data())->User.Sid;
    auto* own_sid = reinterpret_cast<TOKEN_USER*>(own_user.data())->User.Sid;
    if (!EqualSid(server_sid, own_sid)) {
        return win32::last_error("GetNamedPipeServerProcessId", ERROR_ACCESS_DENIED);
    }
    return {};
}

}  // namespace

std::unique_ptr<CallbackServer> NamedPipeCallbackChannel::make_server(const std::string& name) {
    return std::make_unique<NamedPipeServer>(win32::to_wide(name));
}

Result<void> NamedPipeCallbackChannel::send(const std::string& name,
                                            std::span<const std::uint8_t> message, int wait_ms) {
    std::wstring wide = win32::to_wide(name);
    if (!WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(wait_ms))) {
        return win32::last_error("WaitNamedPipe", GetLastError());
    }
    // FILE_READ_ATTRIBUTES lets the server's process id be read from a write-only pipe.
    win32::UniqueHandle pipe(CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe) {
        return win32::last_error("CreateFile", GetLastError());
    }
    if (auto checked = check_server_user(pipe.get()); !checked) {
        return checked;
    }
    DWORD written = 0;
    if (!WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &written,
                   nullptr)) {
        return win32::last_error("WriteFile", GetLastError());
    }
    return {};
}

}  // namespace dorvella::platform
