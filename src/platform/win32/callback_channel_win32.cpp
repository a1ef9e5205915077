#include "platform/win32/callback_channel_win32.h"

#include <windows.h>

#include <vector>

#include "platform/win32/unique_handle.h"
#include "platform/win32/win32_error.h"

namespace dorvella::platform {

namespace {

constexpr DWORD PIPE_BUFFER_BYTES = 65536;

// A client that connects and then neither writes nor closes is given up after this long, so it
// cannot hold the one-instance pipe (and with it every later sender) forever.
constexpr DWORD CLIENT_READ_TIMEOUT_MS = 5000;

std::vector<unsigned char> process_user(HANDLE process);

// The pipe's security: full access for this user and for SYSTEM, nobody else. An explicit
// DACL rather than the default one, which depends on the token's default DACL.
class PipeSecurity {
public:
    Result<void> init() {
        if (ready_) {
            return {};
        }
        user_ = process_user(GetCurrentProcess());
        if (user_.empty()) {
            return win32::last_error("OpenProcessToken", GetLastError());
        }
        PSID user_sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        DWORD system_size = SECURITY_MAX_SID_SIZE;
        system_.resize(system_size);
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_.data(), &system_size)) {
            return win32::last_error("CreateWellKnownSid", GetLastError());
        }
        const DWORD acl_size = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                               GetLengthSid(user_sid) + GetLengthSid(system_.data());
        acl_.assign(acl_size, 0);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user_sid) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system_.data())) {
            return win32::last_error("AddAccessAllowedAce", GetLastError());
        }
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
            return win32::last_error("SetSecurityDescriptorDacl", GetLastError());
        }
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        ready_ = true;
        return {};
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    bool ready_ = false;
    std::vector<unsigned char> user_;
    std::vector<unsigned char> system_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// One pipe instance for the server's whole life: between clients it is disconnected, never
// closed, so the name is never free for another process to create a pipe under it. It is
// created with FILE_FLAG_FIRST_PIPE_INSTANCE, so a pipe that another process created first
// under the name is an error (access denied) and never joined. Reads are overlapped and
// limited to CLIENT_READ_TIMEOUT_MS.
class NamedPipeServer final : public CallbackServer {
public:
    // The stop event is made here, before any thread can call interrupt().
    explicit NamedPipeServer(std::wstring name)
        : name_(std::move(name)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    Result<void> create_instance() override {
        if (pipe_) {
            return {};
        }
        if (auto secured = security_.init(); !secured) {
            return secured;
        }
        if (!event_) {
            event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!event_) {
                return win32::last_error("CreateEvent", GetLastError());
            }
        }
        win32::UniqueHandle pipe(CreateNamedPipeW(
            name_.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0, security_.attributes()));
        if (!pipe) {
            return win32::last_error("CreateNamedPipe", GetLastError());
        }
        pipe_ = std::move(pipe);
        return {};
    }

    Result<void> wait_for_client() override {
        if (!pipe_) {
            return win32::last_error("ConnectNamedPipe", ERROR_INVALID_HANDLE);
        }
        if (stop_ && WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
            return win32::last_error("ConnectNamedPipe", ERROR_OPERATION_ABORTED);
        }
        OVERLAPPED overlapped = fresh_overlapped();
        DWORD error = ConnectNamedPipe(pipe_.get(), &overlapped) ? ERROR_SUCCESS : GetLastError();
        if (error == ERROR_IO_PENDING && stop_) {
            // A client or interrupt(), whichever comes first; an interrupted connect is
            // withdrawn and waited for, since it refers to `overlapped`.
            const HANDLE waits[2] = {event_.get(), stop_.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                CancelIoEx(pipe_.get(), &overlapped);
                DWORD ignored = 0;
                GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
                DisconnectNamedPipe(pipe_.get());
                return win32::last_error("ConnectNamedPipe", ERROR_OPERATION_ABORTED);
            }
        }
        if (error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            error = GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE) ? ERROR_SUCCESS
                                                                                  : GetLastError();
        }
        // ERROR_PIPE_CONNECTED: the client came before this call. ERROR_NO_DATA: it also
        // already closed its end; what it wrote is still there to be read.
        if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
            return {};
        }
        if (error != ERROR_BROKEN_PIPE) {
            // Not a client's doing: the instance is given up and made anew on the next try.
            pipe_.reset();
        }
        return win32::last_error("ConnectNamedPipe", error);
    }

    Result<Message> read_message(std::size_t max_bytes) override {
        Message message;
        message.data.resize(max_bytes);
        OVERLAPPED overlapped = fresh_overlapped();
        DWORD error = ReadFile(pipe_.get(), message.data.data(), static_cast<DWORD>(max_bytes),
                               nullptr, &overlapped)
                          ? ERROR_SUCCESS
                          : GetLastError();
        DWORD read = 0;
        if (error == ERROR_IO_PENDING &&
            WaitForSingleObject(event_.get(), CLIENT_READ_TIMEOUT_MS) != WAIT_OBJECT_0) {
            // The client stayed silent: the read is withdrawn (and waited for, since it
            // writes into `message`) and the client is dropped by close_instance(). A read
            // that completed meanwhile is still taken.
            CancelIoEx(pipe_.get(), &overlapped);
            if (!GetOverlappedResult(pipe_.get(), &overlapped, &read, TRUE)) {
                const DWORD late = GetLastError();
                if (late != ERROR_MORE_DATA) {
                    return win32::last_error("ReadFile", ERROR_SEM_TIMEOUT);
                }
                error = late;
            } else {
                error = ERROR_SUCCESS;
            }
        } else if (error == ERROR_SUCCESS || error == ERROR_IO_PENDING ||
                   error == ERROR_MORE_DATA) {
            error = GetOverlappedResult(pipe_.get(), &overlapped, &read, FALSE) ? ERROR_SUCCESS
                                                                                : GetLastError();
        }
        if (error == ERROR_SUCCESS) {
            message.data.resize(read);
            return message;
        }
        if (error == ERROR_MORE_DATA) {
            message.too_long = true;
            message.data.resize(read);
            return message;
        }
        return win32::last_error("ReadFile", error);
    }

    // Drops the client; the instance stays for the next one.
    void close_instance() override {
        if (pipe_) {
            DisconnectNamedPipe(pipe_.get());
        }
    }

    void interrupt() override {
        if (stop_) {
            SetEvent(stop_.get());
        }
    }

private:
    OVERLAPPED fresh_overlapped() {
        OVERLAPPED overlapped{};
        ResetEvent(event_.get());
        overlapped.hEvent = event_.get();
        return overlapped;
    }

    std::wstring name_;
    PipeSecurity security_;
    win32::UniqueHandle event_;
    win32::UniqueHandle pipe_;
    // Set by interrupt(); without one (CreateEvent failed) waits cannot be interrupted.
    win32::UniqueHandle stop_;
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
    // SECURITY_IDENTIFICATION: a server may learn who wrote, but cannot act as this user.
    win32::UniqueHandle pipe(CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                         nullptr, OPEN_EXISTING,
                                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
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
