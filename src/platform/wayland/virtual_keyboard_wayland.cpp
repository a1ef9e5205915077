#include "platform/wayland/virtual_keyboard_wayland.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "platform/posix/unique_fd.h"
#include "platform/wayland/keymap_wayland.h"
#include "platform/wayland/virtual_keyboard_protocol.h"

namespace dorvella::platform::wayland {

struct VirtualKeyboard::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* keyboard = nullptr;

    ~Connection() {
        if (keyboard != nullptr) {
            virtual_keyboard_destroy(keyboard);
        }
        if (manager != nullptr) {
            virtual_keyboard_manager_destroy(manager);
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        if (display != nullptr) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    bool broken() const { return display == nullptr || wl_display_get_error(display) != 0; }
};

namespace {

using Connection = VirtualKeyboard::Connection;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* connection = static_cast<Connection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && connection->seat == nullptr) {
        connection->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               connection->manager == nullptr) {
        connection->manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {on_global, on_global_remove};

OsError not_supported(const std::string& message) {
    return OsError{ERROR_CODE_NOT_SUPPORTED, "zwp_virtual_keyboard_v1", message};
}

std::uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The keymap in a sealed memory file, which the compositor maps.
Result<UniqueFd> keymap_file(const std::string& text) {
    UniqueFd fd(::memfd_create("dorvella-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) {
        return OsError{ERROR_CODE_GEN_FAILURE, "memfd_create", std::strerror(errno)};
    }
    const std::size_t size = text.size() + 1;  // with its terminating NUL
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd.get(), text.c_str() + written, size - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return OsError{ERROR_CODE_GEN_FAILURE, "write", std::strerror(errno)};
        }
        written += static_cast<std::size_t>(n);
    }
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(Pause pause) : pause_(std::move(pause)) {}

VirtualKeyboard::~VirtualKeyboard() = default;

Result<void> VirtualKeyboard::connect() {
    if (connection_ && !connection_->broken()) {
        return {};
    }
    connection_.reset();
    auto connection = std::make_unique<Connection>();
    connection->display = wl_display_connect(nullptr);
    if (connection->display == nullptr) {
        return not_supported("no Wayland compositor to connect to");
    }
    connection->registry = wl_display_get_registry(connection->display);
    wl_registry_add_listener(connection->registry, &REGISTRY_LISTENER, connection.get());
    if (wl_display_roundtrip(connection->display) < 0) {
        return not_supported("the compositor closed the connection");
    }
    if (connection->manager == nullptr || connection->seat == nullptr) {
        return not_supported("the compositor does not offer the virtual-keyboard protocol");
    }
    connection->keyboard = create_virtual_keyboard(connection->manager, connection->seat);
    if (connection->keyboard == nullptr || wl_display_roundtrip(connection->display) < 0) {
        // A compositor that limits the protocol to trusted clients answers "unauthorized".
        return not_supported("the compositor refused a virtual keyboard");
    }
    connection_ = std::move(connection);
    held_ = 0;  // a new keyboard holds nothing
    return {};
}

bool VirtualKeyboard::available() {
    return connect().ok();
}

Result<std::size_t> VirtualKeyboard::type(std::span<const KeyEvent> events) {
    Result<std::vector<KeymapRound>> rounds = keymap_rounds(events, held_);
    if (!rounds) {
        return rounds.error();
    }
    if (Result<void> connected = connect(); !connected) {
        return connected.error();
    }
    Connection& c = *connection_;
    for (const KeymapRound& round : *rounds) {
        const std::string text = keymap_text(round.symbols);
        Result<UniqueFd> file = keymap_file(text);
        if (!file) {
            return file.error();
        }
        virtual_keyboard_keymap(c.keyboard, KEYMAP_FORMAT_XKB_V1, file->get(),
                                static_cast<std::uint32_t>(text.size() + 1));
        // A new keymap starts with the modifiers still held.
        virtual_keyboard_modifiers(c.keyboard, held_, 0, 0, 0);
        if (wl_display_roundtrip(c.display) < 0) {
            connection_.reset();
            return OsError{ERROR_CODE_GEN_FAILURE, "wl_display_roundtrip",
                           "the compositor closed the connection"};
        }
        if (pause_) {
            pause_(KEYMAP_SETTLE);
        } else {
            std::this_thread::sleep_for(KEYMAP_SETTLE);
        }
        for (const Keystroke& stroke : round.strokes) {
            if (stroke.kind == Keystroke::Kind::Modifiers) {
                held_ = stroke.modifiers;
                virtual_keyboard_modifiers(c.keyboard, held_, 0, 0, 0);
                continue;
            }
            // evdev key codes are the XKB keycodes minus 8: key i sits on evdev code i + 1.
            virtual_keyboard_key(c.keyboard, now_ms(), static_cast<std::uint32_t>(stroke.key + 1),
                                 stroke.pressed ? KEY_STATE_PRESSED : KEY_STATE_RELEASED);
        }
        if (wl_display_roundtrip(c.display) < 0) {
            connection_.reset();
            return OsError{ERROR_CODE_GEN_FAILURE, "wl_display_roundtrip",
                           "the compositor closed the connection"};
        }
    }
    return events.size();
}

}  // namespace dorvella::platform::wayland
