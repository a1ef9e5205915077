#pragma once

// The callback channel: a named, inbound-only channel that carries one message of at most
// CALLBACK_MESSAGE_MAX_BYTES per connection from a short-lived sender to the running instance.
// The server serves one client at a time; it never writes anything back.
//
//   Windows: the named pipe `name` ("\\.\pipe\Dorvella_AuthCallback"): CreateNamedPipeW with
//            PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
//            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
//            one instance, 65536-byte buffers, default time-out 0, and a DACL that grants only
//            the user and SYSTEM; the instance is kept for the server's life and disconnected
//            between clients, so the name is never free for another process to take.
//            ConnectNamedPipe; an overlapped ReadFile of one message, given up after 5 s
//            (error 121). The sender uses WaitNamedPipeW, CreateFileW(GENERIC_WRITE) with
//            SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION (a server cannot impersonate it)
//            and one WriteFile, and only writes to a server that runs under its own user.
//   Linux:   a SOCK_SEQPACKET Unix socket "<name>.sock" in the per-user runtime folder (0700),
//            <name> being the part of the channel name after the last backslash. The server
//            accepts only peers of its own user id; another user's connection is logged and
//            closed; a client that writes nothing is given up after 5 s. Failures carry the
//            Windows codes: 2 when no server listens, 121 when the
//            server stayed busy for the whole wait, 109 when a client closed without writing,
//            231 when another server already serves the name.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

inline constexpr std::size_t CALLBACK_MESSAGE_MAX_BYTES = 65536;

struct Message {
    std::vector<std::uint8_t> data;
    bool too_long = false;  // longer than the buffer (ERROR_MORE_DATA); `data` is cut
};

// The server side of one channel, driven by one thread through the cycle
// create_instance -> wait_for_client -> read_message -> close_instance.
// Destroying it ends serving the name (Linux: the socket is closed and removed).
class CallbackServer {
public:
    virtual ~CallbackServer() = default;

    // Creates a fresh instance of the channel for the next client.
    virtual Result<void> create_instance() = 0;

    // Blocks until a client has connected to the instance.
    virtual Result<void> wait_for_client() = 0;

    // Reads the client's one message, of at most `max_bytes`.
    virtual Result<Message> read_message(std::size_t max_bytes) = 0;

    // Closes the instance and its client connection. Safe to call at any point of the cycle.
    virtual void close_instance() = 0;
    // The one operation for another thread: a wait_for_client() blocked now, and every later
    // one, fails at once with ERROR_CODE_OPERATION_ABORTED, so that the serving thread can end
    // and give the name up (Linux: remove the socket) before the process exits.
    virtual void interrupt() = 0;
};

class CallbackChannel {
public:
    virtual ~CallbackChannel() = default;

    // A server for the channel `name`; nothing is created before create_instance().
    virtual std::unique_ptr<CallbackServer> make_server(const std::string& name) = 0;

    // Sends `message` as one message to the server of `name`, waiting at most `wait_ms` for it
    // to become free.
    virtual Result<void> send(const std::string& name, std::span<const std::uint8_t> message,
                              int wait_ms) = 0;
};

}  // namespace dorvella::platform
