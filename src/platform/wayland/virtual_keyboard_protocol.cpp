#include "platform/wayland/virtual_keyboard_protocol.h"

namespace dorvella::platform::wayland {

namespace {

// The types of each request's arguments, as wayland-scanner lays them out: one entry per
// argument, the interface for object and new_id arguments, null for the others.
const wl_interface* manager_types[] = {&wl_seat_interface, &zwp_virtual_keyboard_v1_interface};
const wl_interface* no_types[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message manager_requests[] = {
    {"create_virtual_keyboard", "on", manager_types},
};

const wl_message keyboard_requests[] = {
    {"keymap", "uhu", no_types},
    {"key", "uuu", no_types},
    {"modifiers", "uuuu", no_types},
    {"destroy", "", no_types},
};

constexpr std::uint32_t CREATE_VIRTUAL_KEYBOARD = 0;
constexpr std::uint32_t KEYMAP = 0;
constexpr std::uint32_t KEY = 1;
constexpr std::uint32_t MODIFIERS = 2;
constexpr std::uint32_t DESTROY = 3;

}  // namespace

const wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, manager_requests, 0, nullptr,
};

const wl_interface zwp_virtual_keyboard_v1_interface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboard_requests, 0, nullptr,
};

wl_proxy* create_virtual_keyboard(wl_proxy* manager, wl_seat* seat) {
    return wl_proxy_marshal_flags(manager, CREATE_VIRTUAL_KEYBOARD,
                                  &zwp_virtual_keyboard_v1_interface, wl_proxy_get_version(manager),
                                  0, seat, nullptr);
}

void virtual_keyboard_keymap(wl_proxy* keyboard, std::uint32_t format, int fd, std::uint32_t size) {
    wl_proxy_marshal_flags(keyboard, KEYMAP, nullptr, wl_proxy_get_version(keyboard), 0, format, fd,
                           size);
}

void virtual_keyboard_key(wl_proxy* keyboard, std::uint32_t time, std::uint32_t key,
                          std::uint32_t state) {
    wl_proxy_marshal_flags(keyboard, KEY, nullptr, wl_proxy_get_version(keyboard), 0, time, key,
                           state);
}

void virtual_keyboard_modifiers(wl_proxy* keyboard, std::uint32_t depressed, std::uint32_t latched,
                                std::uint32_t locked, std::uint32_t group) {
    wl_proxy_marshal_flags(keyboard, MODIFIERS, nullptr, wl_proxy_get_version(keyboard), 0,
                           depressed, latched, locked, group);
}

void virtual_keyboard_destroy(wl_proxy* keyboard) {
    wl_proxy_marshal_flags(keyboard, DESTROY, nullptr, wl_proxy_get_version(keyboard),
                           WL_MARSHAL_FLAG_DESTROY);
}

void virtual_keyboard_manager_destroy(wl_proxy* manager) {
    wl_proxy_destroy(manager);
}

}  // namespace dorvella::platform::wayland
