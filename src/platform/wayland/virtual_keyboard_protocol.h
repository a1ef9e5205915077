#pragma once

// Client glue for the virtual-keyboard protocol (zwp_virtual_keyboard_manager_v1 and
// zwp_virtual_keyboard_v1, "virtual-keyboard-unstable-v1", version 1), written by hand from the
// protocol's documented interface: Debian's wayland-protocols package does not carry its XML,
// so wayland-scanner has nothing to generate it from.
//
//   zwp_virtual_keyboard_manager_v1
//     request 0 create_virtual_keyboard(seat: object<wl_seat>, id: new_id<zwp_virtual_keyboard_v1>)
//     error   0 unauthorized
//   zwp_virtual_keyboard_v1
//     request 0 keymap(format: uint, fd: fd, size: uint)       format 1 = xkb_v1 text
//     request 1 key(time: uint, key: uint, state: uint)        key: evdev code; state 1 down
//     request 2 modifiers(mods_depressed, mods_latched, mods_locked, group: uint)
//     request 3 destroy()                                      destructor
//     error   0 no_keymap (a key or modifiers request before any keymap)

#include <wayland-client.h>

#include <cstdint>

namespace dorvella::platform::wayland {

extern const wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const wl_interface zwp_virtual_keyboard_v1_interface;

inline constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;
inline constexpr std::uint32_t KEY_STATE_RELEASED = 0;
inline constexpr std::uint32_t KEY_STATE_PRESSED = 1;

wl_proxy* create_virtual_keyboard(wl_proxy* manager, wl_seat* seat);
void virtual_keyboard_keymap(wl_proxy* keyboard, std::uint32_t format, int fd, std::uint32_t size);
void virtual_keyboard_key(wl_proxy* keyboard, std::uint32_t time, std::uint32_t key,
                          std::uint32_t state);
void virtual_keyboard_modifiers(wl_proxy* keyboard, std::uint32_t depressed, std::uint32_t latched,
                                std::uint32_t locked, std::uint32_t group);
void virtual_keyboard_destroy(wl_proxy* keyboard);
void virtual_keyboard_manager_destroy(wl_proxy* manager);

}  // namespace dorvella::platform::wayland
