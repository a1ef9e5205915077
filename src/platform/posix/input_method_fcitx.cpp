#include "platform/posix/input_method_fcitx.h"

#include <gio/gio.h>

#include <string>

#include "platform/posix/bus_connection_posix.h"

namespace dorvella::platform {

namespace {

constexpr const char* kService = "org.fcitx.Fcitx5";
constexpr const char* kPath = "/controller";
constexpr const char* kInterface = "org.fcitx.Fcitx.Controller1";
constexpr int kStateActive = 2;

}  // namespace

std::optional<bool> FcitxInputMethod::active() {
    std::lock_guard lock(mutex_);
    GDBusConnection* bus = bus_.get(session_bus_address);
    if (bus == nullptr) {
        return std::nullopt;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kInterface, "State", nullptr, G_VARIANT_TYPE("(i)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(CALL_TIMEOUT.count()), nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    gint32 state = 0;
    g_variant_get(reply, "(i)", &state);
    g_variant_unref(reply);
    return state == kStateActive;
}

bool FcitxInputMethod::set_active(bool on) {
    std::lock_guard lock(mutex_);
    GDBusConnection* bus = bus_.get(session_bus_address);
    if (bus == nullptr) {
        return false;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kInterface, on ? "Activate" : "Deactivate", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(CALL_TIMEOUT.count()), nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace dorvella::platform
