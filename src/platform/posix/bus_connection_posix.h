#pragma once

// A D-Bus connection of its own to a bus at a given address (the session bus, IBus's bus):
// not the process's shared one, which would end the program when the bus goes away. Nothing
// is started on the way: an address whose bus is not there gives no connection.

#include <optional>
#include <string>

using GDBusConnection = struct _GDBusConnection;

namespace dorvella::platform {

// The session bus's address when the session has one: the environment's, else the user's bus
// socket in the runtime folder. Never an address that would launch a bus.
std::optional<std::string> session_bus_address();

// A new connection to the message bus at `address` (the caller unrefs it); null when none
// answered.
GDBusConnection* open_bus_connection(const std::string& address);

}  // namespace dorvella::platform
