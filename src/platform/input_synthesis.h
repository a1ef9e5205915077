#pragma once

// Synthesised keyboard input: key events inserted into the input stream as if typed, so that
// they reach whichever window has the keyboard focus.
//
//   Windows: SendInput with one array of INPUT records (type INPUT_KEYBOARD, the KEYBDINPUT
//            fields taken from each KeyEvent, time 0, no extra information) and sizeof(INPUT)
//            as the size argument; keybd_event; MapVirtualKeyW(code, MAPVK_VK_TO_VSC).
//   Linux:   XTest over the shared X connection. The events are replayed in order. A
//            KEY_EVENT_UNICODE event carries one UTF-16 code unit in `scan`; a surrogate pair
//            (high down, high up, low down, low up) is one character. A character the current
//            layout has is sent by its keycode (with Shift for its second level). Characters,
//            or virtual keys' keysyms, the layout lacks are typed through spare keycodes (ones
//            without any keysym), remapped for them all at once before the first key of a
//            round. When a batch needs more of them than there are spare keycodes, it goes in
//            rounds, and a keycode is remapped again only after the server has processed every
//            event of the round before and the target has had a moment to read them, because a
//            client translates a keycode with the mapping in force when it reads the event.
//            Virtual keys are translated to keysyms (VK_CONTROL to Control_L, 'V' to v, ...),
//            so a chord works under any layout. Scan codes are the X keycode minus 8 (the
//            evdev code, which for the main block equals the PC scan code Windows reports).

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace dorvella::platform {

// KEYBDINPUT's dwFlags values used by the program.
inline constexpr std::uint32_t KEY_EVENT_KEYUP = 0x0002;    // KEYEVENTF_KEYUP
inline constexpr std::uint32_t KEY_EVENT_UNICODE = 0x0004;  // KEYEVENTF_UNICODE

// Virtual-key codes used by the program.
inline constexpr std::uint16_t VIRTUAL_KEY_SHIFT = 0x10;    // VK_SHIFT
inline constexpr std::uint16_t VIRTUAL_KEY_CONTROL = 0x11;  // VK_CONTROL
inline constexpr std::uint16_t VIRTUAL_KEY_INSERT = 0x2D;   // VK_INSERT
inline constexpr std::uint16_t VIRTUAL_KEY_C = 0x43;        // 'C'
inline constexpr std::uint16_t VIRTUAL_KEY_V = 0x56;        // 'V'
inline constexpr std::uint16_t VIRTUAL_KEY_A = 0x41;        // 'A'

// One keyboard event, the fields of KEYBDINPUT that the program sets.
struct KeyEvent {
    std::uint16_t virtual_key = 0;  // wVk; 0 with KEY_EVENT_UNICODE
    std::uint16_t scan = 0;         // wScan: a scan code, or a UTF-16 code unit
    std::uint32_t flags = 0;        // dwFlags

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Where synthesised keys reach in this session.
struct TypingReach {
    // A Linux Wayland session: the program's own and X11 programs' windows run through
    // XWayland and take XTest's keys; Wayland-native windows only the compositor's.
    bool wayland_session = false;
    // Wayland-native windows can be typed into (the compositor offers a virtual keyboard).
    bool wayland_windows = false;
};

class InputSynthesis {
public:
    virtual ~InputSynthesis() = default;

    // Where typing reaches; everywhere outside a Wayland session. A Wayland backend asks the
    // compositor (a round trip on its local socket).
    virtual TypingReach reach() { return {}; }

    // Inserts the events in order as one batch. The number of events inserted (SendInput's
    // answer), which may be fewer than given; an error when none could be inserted and the
    // system said why.
    virtual Result<std::size_t> send_input(std::span<const KeyEvent> events) = 0;

    // One event through keybd_event, which reports nothing.
    virtual void keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                             std::uint32_t flags) = 0;

    // The scan code of a virtual key in the current layout (MapVirtualKeyW mode 0); 0 when it
    // has none.
    virtual unsigned map_virtual_key(unsigned virtual_key) = 0;

    // Whether send_input can type the events as one batch that never stops in between
    // (Linux: every character the layout lacks fits on the spare keycodes at once; otherwise
    // typing would pause before it remaps a key, once per round, and a slow target could read
    // a key under the wrong mapping). Always true on Windows.
    virtual bool types_in_one_batch(std::span<const KeyEvent> events) = 0;

    // Whether input can be synthesised at all (Linux: a display with the XTest extension).
    virtual bool available() = 0;

    // Puts back the keyboard mapping that typing changed (Linux: the spare keycodes); nothing
    // to do on Windows. Call it once the target has had time to read the typed events; later
    // typing works either way.
    virtual void restore_keyboard() = 0;
};

}  // namespace dorvella::platform
