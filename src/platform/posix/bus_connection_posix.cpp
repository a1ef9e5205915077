/*
 * Finds the session bus and keeps one private GDBus connection to a bus. get() hands out the
 * cached connection while it is open and otherwise drops it, asks its caller for an address and
 * connects anew, blocking until that succeeds or fails.
 */
#include "platform/posix/bus_connection_posix.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

namespace dorvella::platform {

std::optional<std::string> session_bus_address() {
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return std::string(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        std::error_code ec;
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        // With XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus",
        // provided a socket exists there; the error_code overload keeps a failed check from
        // throwing.
        if (std::filesystem::is_socket(socket, ec)) {
            return "unix:path=" + socket.string();
        }
    }
    return std::nullopt;
}

BusConnection::~BusConnection() {
    if (connection_ != nullptr) {
        g_object_unref(connection_);
    }
}

GDBusConnection* BusConnection::get(const std::function<std::optional<std::string>()>& address) {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) {
        // The caller borrows this pointer: the reference stays with the object, which releases it
        // on reconnecting or destruction.
        return connection_;
    }
    if (connection_ != nullptr) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    const std::optional<std::string> at = address();
    if (!at) {
        return nullptr;
    }
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        at->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    // Null after a failed attempt, so the next call asks for the address and tries again.
    return connection_;
}

}  // namespace dorvella::platform
