#include "platform/posix/input_method_ibus.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "platform/posix/bus_connection_posix.h"

namespace dorvella::platform {

namespace {

constexpr const char* kService = "org.freedesktop.IBus";
constexpr const char* kPath = "/org/freedesktop/IBus";
constexpr const char* kInterface = "org.freedesktop.IBus";
constexpr std::string_view kXkbEngine = "xkb:";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::string id = read_text(path);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
            id.pop_back();
        }
        if (!id.empty()) {
            return id;
        }
    }
    return {};
}

// The value of `key` in the file's KEY=value lines.
std::optional<std::string> value_of(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// IBus's address as its own clients find it; nothing when no ibus-daemon runs for this
// display.
std::optional<std::string> ibus_address() {
    if (std::string address = env("IBUS_ADDRESS"); !address.empty()) {
        return address;
    }
    std::filesystem::path file = env("IBUS_ADDRESS_FILE");
    if (file.empty()) {
        std::string display = env("DISPLAY");
        if (display.empty()) {
            display = env("WAYLAND_DISPLAY");
        }
        std::filesystem::path config = env("XDG_CONFIG_HOME");
        if (config.empty() && !env("HOME").empty()) {
            config = std::filesystem::path(env("HOME")) / ".config";
        }
        if (display.empty() || config.empty()) {
            return std::nullopt;
        }
        file = ibus_address_file(config, machine_id(), display);
    }
    const std::string text = read_text(file);
    // A file left behind by a daemon that has gone names no bus.
    if (const std::optional<std::string> pid = value_of(text, "IBUS_DAEMON_PID")) {
        const long number = std::strtol(pid->c_str(), nullptr, 10);
        if (number <= 0 || ::kill(static_cast<pid_t>(number), 0) != 0) {
            return std::nullopt;
        }
    }
    return ibus_address_in(text);
}

// The engine's name in a serialised IBusEngineDesc, a structure ("IBusEngineDesc",
// attachments, name, ...) inside one or more variants.
std::optional<std::string> engine_name(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<std::string> name;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(inner) > 2) {
        GVariant* field = g_variant_get_child_value(inner, 2);
        if (g_variant_is_of_type(field, G_VARIANT_TYPE_STRING)) {
            name = g_variant_get_string(field, nullptr);
        }
        g_variant_unref(field);
    }
    g_variant_unref(inner);
    return name;
}

}  // namespace

std::filesystem::path ibus_address_file(const std::filesystem::path& config_dir,
                                        const std::string& machine_id, const std::string& display) {
    std::string host = "unix";
    std::string number = display;
    if (const std::size_t colon = display.rfind(':'); colon != std::string::npos) {
        if (colon > 0) {
            host = display.substr(0, colon);
        }
        number = display.substr(colon + 1);
        number = number.substr(0, number.find('.'));
    }
    return config_dir / "ibus" / "bus" / (machine_id + "-" + host + "-" + number);
}

std::optional<std::string> ibus_address_in(const std::string& file_text) {
    std::optional<std::string> address = value_of(file_text, "IBUS_ADDRESS");
    if (address && address->empty()) {
        return std::nullopt;
    }
    return address;
}

std::optional<bool> IbusInputMethod::active() {
    std::lock_guard lock(mutex_);
    // The address is read again whenever the connection is gone: a restarted ibus-daemon
    // listens at a new one.
    GDBusConnection* bus = bus_.get(ibus_address);
    if (bus == nullptr) {
        return std::nullopt;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kInterface, "GlobalEngine"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(CALL_TIMEOUT.count()), nullptr, &error);
    if (reply == nullptr) {
        // No engine chosen yet: IBus passes the keys on as they are.
        const bool no_engine = error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_FAILED;
        g_error_free(error);
        return no_engine ? std::optional<bool>(false) : std::nullopt;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    const std::optional<std::string> name = engine_name(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    if (!name) {
        return std::nullopt;
    }
    return name->compare(0, kXkbEngine.size(), kXkbEngine) != 0;
}

}  // namespace dorvella::platform
