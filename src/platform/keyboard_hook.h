#pragma once

// The keyboard hook and the key state: what the global hotkeys need of the OS.
//
//   Windows: a low-level keyboard hook (SetWindowsHookExW(WH_KEYBOARD_LL) with the program's own
//            module handle, thread id 0), installed from the main thread, so that Windows calls
//            it on that thread, from its message loop, for every key event of the desktop.
//            A swallowed event returns 1; every other one goes to CallNextHookEx. The key state
//            is GetAsyncKeyState(vk) & 0x8000.
//   Linux:   X11 has no global hook. The hook sees only the combinations it is told about
//            (set_combinations): each is grabbed on the root window (XGrabKey, keyboard frozen
//            until the hook has answered), once for every NumLock/CapsLock/ScrollLock variant,
//            so a swallowed press never reaches the focused window and a press passed on is
//            replayed to it (XAllowEvents ReplayKeyboard). Presses of other keys never reach
//            the program. Virtual-key codes map to keysyms and those to the keycodes of the
//            current layout; a keyboard-mapping change re-grabs. The key state is the server's
//            key map (XQueryKeymap). The events arrive on the shared X connection: the event
//            loop of the thread that installed the hook watches event_descriptor() and calls
//            serve_events() (also just before it sleeps, since another backend's reply may
//            have pulled events into Xlib's queue), so the procedure runs on that thread.
//
// The event record and its constants are those of Windows, on both systems.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace dorvella::platform {

// Hook codes and messages, with their Windows values.
inline constexpr int HOOK_CODE_ACTION = 0;                // HC_ACTION
inline constexpr int HOOK_MESSAGE_KEY_DOWN = 0x0100;      // WM_KEYDOWN
inline constexpr int HOOK_MESSAGE_KEY_UP = 0x0101;        // WM_KEYUP
inline constexpr int HOOK_MESSAGE_SYS_KEY_DOWN = 0x0104;  // WM_SYSKEYDOWN (Alt held, no Ctrl)
inline constexpr int HOOK_MESSAGE_SYS_KEY_UP = 0x0105;    // WM_SYSKEYUP

// Modifier flags of a combination, with the values of Windows' MOD_ALT, MOD_CONTROL, MOD_SHIFT
// and MOD_WIN.
inline constexpr int KEY_MODIFIER_ALT = 1;
inline constexpr int KEY_MODIFIER_CTRL = 2;
inline constexpr int KEY_MODIFIER_SHIFT = 4;
inline constexpr int KEY_MODIFIER_WIN = 8;

// One key event, as KBDLLHOOKSTRUCT describes it. On Linux `scan_code` is the X keycode
// minus 8 and `time` the server time of the event.
struct KeyboardEvent {
    int code = HOOK_CODE_ACTION;
    int message = HOOK_MESSAGE_KEY_DOWN;
    std::uint32_t vk_code = 0;
    std::uint32_t scan_code = 0;
    std::uint32_t flags = 0;
    std::uint32_t time = 0;
    std::uintptr_t extra_info = 0;
};

enum class HookVerdict {
    PASS_ON,  // the next hook and the foreground application get the event
    SWALLOW,  // nobody else sees this event
};

// A key combination: modifier flags (above) and a virtual-key code.
struct KeyCombination {
    int modifiers = 0;
    int vk_code = 0;
    bool operator==(const KeyCombination&) const = default;
    auto operator<=>(const KeyCombination&) const = default;
};

// A combination the hook cannot see, and why: ERROR_CODE_ACCESS_DENIED when another
// application holds it (Linux: another X client's grab), ERROR_CODE_NOT_SUPPORTED when the
// current keyboard layout has no key for it.
struct UnavailableCombination {
    KeyCombination combination;
    OsError error;
};

struct HookCallbacks {
    // Called for every key event the hook sees (Windows: code >= 0 only), on the installing
    // thread. Must return quickly and must not throw (an exception passes the event on).
    std::function<HookVerdict(const KeyboardEvent&)> procedure;
    // Called, on the thread that caused it, with the full list of unavailable combinations
    // after each grab of the set (set_combinations while installed, install, a mapping
    // change); an empty list once everything is held. Windows never calls it.
    std::function<void(const std::vector<UnavailableCombination>&)> unavailable;
};

// HHOOK's value on Windows; a counter on Linux.
using HookHandle = std::uintptr_t;

class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;

    // One installation at a time: a second install before uninstall fails with
    // ERROR_CODE_ALREADY_EXISTS. Failures name the call: "GetModuleHandleW",
    // "SetWindowsHookExW" (Windows) or "XOpenDisplay" (Linux).
    virtual Result<HookHandle> install(HookCallbacks callbacks) = 0;

    // Removes the hook (Linux: and every grab). The callbacks are not called afterwards.
    virtual Result<void> uninstall(HookHandle handle) = 0;

    // False once the system has dropped the installation behind the program's back (Linux: the
    // connection to the X server is gone). Windows cannot tell and answers true.
    virtual bool alive(HookHandle handle) = 0;

    // The combinations the hook must see. Kept across installations; Windows ignores them,
    // since its hook sees every key. Safe from any thread.
    virtual void set_combinations(const std::vector<KeyCombination>& combinations) = 0;

    // The descriptor the installing thread's event loop watches for readability, then calling
    // serve_events(); -1 when there is none (Windows: the hook comes as a thread message).
    virtual int event_descriptor() = 0;
    virtual void serve_events() = 0;
};

class KeyState {
public:
    virtual ~KeyState() = default;

    // For each virtual-key code, whether its key is down at this moment (GetAsyncKeyState's
    // bit 0x8000). `down` has the size of `vk_codes`. One round trip on Linux.
    virtual void read(std::span<const int> vk_codes, std::span<bool> down) = 0;
};

}  // namespace dorvella::platform
