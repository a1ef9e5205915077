#pragma once

// A D-Bus connection of its own to a bus at a given address (the session bus, IBus's bus):
// not the process's shared one, which would end the program when the bus goes away. Nothing
// is started on the way: an address whose bus is not there gives no connection.

#include <functional>
#include <optional>
#include <string>

using GDBusConnection = struct _GDBusConnection;

namespace dorvella::platform {

// The session bus's address when the session has one: the environment's, else the user's bus
// socket in the runtime folder. Never an address that would launch a bus.
std::optional<std::string> session_bus_address();

// A connection to a message bus, opened on first use and opened again once its bus went away
// (a restarted daemon). Not locked: its owner serializes the calls.
class BusConnection {
public:
    BusConnection() = default;
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // The open connection; when there is none, one to the bus at `address()` (asked only
    // then); null when there is no address or no bus answered there.
    GDBusConnection* get(const std::function<std::optional<std::string>()>& address);

private:
    GDBusConnection* connection_ = nullptr;
};

}  // namespace dorvella::platform
