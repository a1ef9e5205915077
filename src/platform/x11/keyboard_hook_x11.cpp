/*
 * Turns a stored list of key combinations into passive key grabs on the X root window and asks the
 * installed callbacks what to do with each key event these deliver. Combinations may be set before
 * or after the hook is installed; whichever comes second causes the grabbing, and a keyboard
 * mapping change repeats it. The event loop must then keep calling serve_events(), because a
 * grabbed press waits there for its answer. The callbacks, the wanted list, the held grabs and the
 * key positions are guarded by the shared connection's mutex, while the callbacks themselves run
 * with it released. The key state reader at the end works without a hook and shares the same
 * code-to-key translation.
 */
#include "platform/x11/keyboard_hook_x11.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/error_codes.h"

namespace dorvella::platform {

namespace {

// One row of a table that is searched in both directions. Keysyms may repeat, and the search by
// keysym keeps the last match, so a generic code must stay above its side-specific one: XK_Shift_L
// stands at 0x10 and at 0xA0 and translates back to 0xA0.
struct VkKeysym {
    int vk;
    KeySym keysym;
};

// Codes outside the letter, digit and function-key ranges.
constexpr VkKeysym NAMED_KEYS[] = {
    {8, XK_BackSpace},
    {9, XK_Tab},
    {13, XK_Return},
    {27, XK_Escape},
    {32, XK_space},
    {33, XK_Prior},
    {34, XK_Next},
    {35, XK_End},
    {36, XK_Home},
    {37, XK_Left},
    {38, XK_Up},
    {39, XK_Right},
    {40, XK_Down},
    {45, XK_Insert},
    {46, XK_Delete},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x14, XK_Caps_Lock},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {186, XK_semicolon},
    {187, XK_equal},
    {188, XK_comma},
    {189, XK_minus},
    {190, XK_period},
    {191, XK_slash},
    {192, XK_grave},
    {219, XK_bracketleft},
    {220, XK_backslash},
    {221, XK_bracketright},
    {222, XK_apostrophe},
};

// The modifier mask (Mod1Mask ...) whose keys include the key of `keysym`; 0 when none does.
unsigned int mask_of(Display* display, const XModifierKeymap* map, KeySym keysym) {
    KeyCode code = XKeysymToKeycode(display, keysym);
    // Unused entries of the modifier map hold keycode 0, so a keysym without a key must be turned
    // away here or it would match such a gap.
    if (!map || code == 0) {
        return 0;
    }
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map is eight rows of max_keypermod keycodes, in the bit order of the modifier
            // masks. With four keys per row, a match at index 13 lies in row 3, which gives 1 << 3
            // = 8, Mod1Mask.
            if (map->modifiermap[modifier * map->max_keypermod + i] == code) {
                return 1u << modifier;
            }
        }
    }
    return 0;
}

// Alt together with Ctrl does not count, as in Windows, where Ctrl+Alt combinations arrive as
// ordinary key messages and not as system ones.
bool alt_held(unsigned int state, unsigned int alt_mask, unsigned int ctrl_mask) {
    return (state & alt_mask) != 0 && (state & ctrl_mask) == 0;
}

}  // namespace

// Letters give the lowercase keysym, the one a key carries without Shift: 'A' becomes XK_a. A code
// with no entry gives NoSymbol, which callers check before asking for a keycode.
unsigned long keysym_of_vk(int vk) {
    if (vk >= 'A' && vk <= 'Z') {
        return XK_a + static_cast<unsigned long>(vk - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        return XK_0 + static_cast<unsigned long>(vk - '0');
    }
    if (vk >= 112 && vk <= 135) {  // F1 ... F24
        return XK_F1 + static_cast<unsigned long>(vk - 112);
    }
    for (const VkKeysym& key : NAMED_KEYS) {
        if (key.vk == vk) {
            return key.keysym;
        }
    }
    return NoSymbol;
}

// Takes both cases of a letter, so XK_q and XK_Q both give 'Q'. The result is 0 for a keysym that
// has no code here.
int vk_of_keysym(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) {
        return 'A' + static_cast<int>(keysym - XK_a);
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        return 'A' + static_cast<int>(keysym - XK_A);
    }
    if (keysym >= XK_0 && keysym <= XK_9) {
        return '0' + static_cast<int>(keysym - XK_0);
    }
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        return 112 + static_cast<int>(keysym - XK_F1);
    }
    // The side-specific codes win over the generic ones (VK_LSHIFT before VK_SHIFT), as in a
    // low-level hook's events.
    int found = 0;
    // Runs to the end of the table without stopping at the first match; the later row is the one
    // wanted.
    for (const VkKeysym& key : NAMED_KEYS) {
        if (key.keysym == keysym) {
            found = key.vk;
        }
    }
    return found;
}

// The current layout decides first, and the key's US place is used only when the layout lacks the
// symbol. For 'O' on a purely Cyrillic layout the symbol lookup gives 0, and the position table
// supplies the keycode of the key named AD09. The result is 0 when neither knows a key.
unsigned int keycode_of_vk(Display* display, const KeyPositions& positions, int vk_code) {
    const KeySym keysym = keysym_of_vk(vk_code);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    return keycode != 0 ? keycode : positions.keycode_of(vk_code);
}

// The reverse of keycode_of_vk(), with the same preference for the layout over the place, so that
// a combination grabbed by place is reported under the code it was asked for.
int vk_of_key(unsigned long keysym, unsigned int keycode, const KeyPositions& positions) {
    const int vk = vk_of_keysym(keysym);
    return vk != 0 ? vk : positions.vk_of(keycode);
}

X11KeyboardHook::~X11KeyboardHook() {
    std::lock_guard lock(connection_->mutex());
    if (callbacks_) {
        if (Display* display = connection_->display()) {
            ungrab_all(display);
            // The connection is shared and may live on after this object, so the releases are sent
            // now and not left in Xlib's buffer.
            XFlush(display);
        }
    }
}

// Allows one hook at a time. Combinations that can't be grabbed do not make the installation fail:
// they go to the `unavailable` callback, which runs before the caller has received the handle.
Result<HookHandle> X11KeyboardHook::install(HookCallbacks callbacks) {
    std::vector<UnavailableCombination> unavailable;
    HookHandle handle = 0;
    {
        std::lock_guard lock(connection_->mutex());
        if (callbacks_) {
            return OsError{ERROR_CODE_ALREADY_EXISTS, "XGrabKey",
                           "A keyboard hook is already installed."};
        }
        Display* display = connection_->display();
        if (!display) {
            return XConnection::no_display("XOpenDisplay");
        }
        // Held by shared pointer so that serve_events() and report() can copy it under the lock
        // and call it after unlocking, even if uninstall() runs in between.
        callbacks_ = std::make_shared<const HookCallbacks>(std::move(callbacks));
        // The counter moves on with each installation, so a handle kept from an earlier hook does
        // not match the present one.
        handle = handle_ = next_handle_++;
        unavailable = regrab(display);
    }
    report(unavailable);
    return handle;
}

Result<void> X11KeyboardHook::uninstall(HookHandle handle) {
    std::lock_guard lock(connection_->mutex());
    if (!callbacks_ || handle != handle_) {
        return OsError{ERROR_CODE_INVALID_WINDOW_HANDLE, "XUngrabKey",
                       "No keyboard hook with this handle is installed."};
    }
    Display* display = connection_->display();
    if (display) {
        ungrab_all(display);
        // A press of ours that froze the keyboard and has not been answered yet is released
        // with the grab.
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
    }
    // An event that serve_events() has already taken holds its own copy of the callbacks, so the
    // procedure can still be called once after this returns on another thread.
    callbacks_.reset();
    handle_ = 0;
    return {};
}

bool X11KeyboardHook::alive(HookHandle handle) {
    std::lock_guard lock(connection_->mutex());
    return callbacks_ && handle == handle_ && connection_->display() != nullptr;
}

void X11KeyboardHook::set_combinations(const std::vector<KeyCombination>& combinations) {
    std::vector<UnavailableCombination> unavailable;
    bool grabbed = false;
    {
        std::lock_guard lock(connection_->mutex());
        // Kept even when no hook is installed; install() grabs from this list. Duplicates are
        // dropped so that a combination is grabbed and reported once.
        wanted_ = combinations;
        std::sort(wanted_.begin(), wanted_.end());
        wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
        if (callbacks_) {
            if (Display* display = connection_->display()) {
                unavailable = regrab(display);
                grabbed = true;
            }
        }
    }
    // An empty list is reported too, which tells the callback that combinations refused earlier
    // are no longer a problem.
    if (grabbed) {
        report(unavailable);
    }
}

int X11KeyboardHook::event_descriptor() {
    return connection_->descriptor();
}

// Only queues the requests. The caller holds the connection's mutex and flushes afterwards.
void X11KeyboardHook::ungrab_all(Display* display) {
    Window root = DefaultRootWindow(display);
    for (const Grab& grab : held_) {
        XUngrabKey(display, static_cast<int>(grab.keycode), grab.mask, root);
    }
    held_.clear();
}

// Called with the connection's mutex held and a hook installed. Afterwards held_ lists the grabs
// of the combinations that succeeded completely, and the result names the others with their
// reasons.
std::vector<UnavailableCombination> X11KeyboardHook::regrab(Display* display) {
    // The new set is grabbed before what is no longer wanted is released: a grab that stays
    // the same is simply replaced, so a key pressed meanwhile (a program that changes the
    // mapping and then types, say) never slips through a gap.
    std::vector<Grab> previous = std::move(held_);
    held_.clear();

    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int alt = mask_of(display, map, XK_Alt_L);
    unsigned int win = mask_of(display, map, XK_Super_L);
    unsigned int num_lock = mask_of(display, map, XK_Num_Lock);
    unsigned int scroll_lock = mask_of(display, map, XK_Scroll_Lock);
    if (map) {
        XFreeModifiermap(map);
    }
    // Alt and Win have no fixed bit in X, so the layout is asked and the customary Mod1 and Mod4
    // serve when it gives no answer. Ctrl and Shift do have fixed bits.
    alt = alt ? alt : Mod1Mask;
    win = win ? win : Mod4Mask;

    // Every combination of the lock modifiers that exist in this layout.
    unsigned int locks[3] = {LockMask, num_lock, scroll_lock};
    // A grab matches the modifier state exactly, so without these variants a combination would
    // stop working as soon as Caps Lock or Num Lock was on.
    std::vector<unsigned int> variants = {0};
    for (unsigned int lock : locks) {
        if (lock == 0 || std::find(variants.begin(), variants.end(), lock) != variants.end()) {
            continue;
        }
        // The count is taken before the loop because the loop appends to the vector it reads. With
        // LockMask 2, Num Lock on 16 and no Scroll Lock, the list grows from {0} to {0, 2} to {0,
        // 2, 16, 18}.
        for (std::size_t v = 0, count = variants.size(); v < count; ++v) {
            variants.push_back(variants[v] | lock);
        }
    }

    std::vector<UnavailableCombination> unavailable;
    Window root = DefaultRootWindow(display);
    // Read again on each pass, before the combinations are resolved, and kept because
    // serve_events() translates incoming keycodes with the same table.
    positions_ = KeyPositions::read(display);
    for (const KeyCombination& combination : wanted_) {
        const unsigned int keycode = keycode_of_vk(display, positions_, combination.vk_code);
        // Must not reach XGrabKey: keycode 0 is AnyKey there and would grab the whole keyboard for
        // this modifier mask.
        if (keycode == 0) {
            unavailable.push_back({combination,
                                   {ERROR_CODE_NOT_SUPPORTED, "XKeysymToKeycode",
                                    "The keyboard layout has no key for this combination."}});
            continue;
        }
        unsigned int mask = 0;
        mask |= (combination.modifiers & KEY_MODIFIER_ALT) ? alt : 0;
        mask |= (combination.modifiers & KEY_MODIFIER_CTRL) ? ControlMask : 0;
        mask |= (combination.modifiers & KEY_MODIFIER_SHIFT) ? ShiftMask : 0;
        mask |= (combination.modifiers & KEY_MODIFIER_WIN) ? win : 0;

        int error = 0;
        {
            // One trap spans the variants, so an error on a single one rejects the combination as
            // a whole. It would otherwise work or fail depending on the lock keys.
            XConnection::ErrorTrap trap(*connection_);
            for (unsigned int variant : variants) {
                // The keyboard stays frozen after a grabbed press until serve_events() has
                // asked the hook whether to swallow the press or replay it to the focus.
                XGrabKey(display, keycode, mask | variant, root, False, GrabModeAsync,
                         GrabModeSync);
            }
            error = trap.error();
        }
        if (error == 0) {
            for (unsigned int variant : variants) {
                held_.push_back({keycode, mask | variant});
            }
            continue;
        }
        // Release the variants that did succeed; ungrabbing never touches another client's.
        for (unsigned int variant : variants) {
            XUngrabKey(display, keycode, mask | variant, root);
        }
        // BadAccess is the server's answer when another client already holds the same key and
        // modifiers.
        if (error == BadAccess) {
            unavailable.push_back({combination,
                                   {ERROR_CODE_ACCESS_DENIED, "XGrabKey",
                                    "Another application holds this key combination."}});
        } else {
            unavailable.push_back({combination,
                                   {ERROR_CODE_GEN_FAILURE, "XGrabKey",
                                    "X protocol error " + std::to_string(error)}});
        }
    }
    // Releases grabs whose keycode or mask is no longer in use, such as those of a removed
    // combination or of one whose key moved in a new mapping.
    for (const Grab& grab : previous) {
        bool kept = std::any_of(held_.begin(), held_.end(), [&](const Grab& now) {
            return now.keycode == grab.keycode && now.mask == grab.mask;
        });
        if (!kept) {
            XUngrabKey(display, static_cast<int>(grab.keycode), grab.mask, root);
        }
    }
    XFlush(display);
    return unavailable;
}

// Copies the callbacks under the lock and calls them after releasing it, so it must follow the
// locked part of its callers. If the hook was removed in between, nothing is reported.
void X11KeyboardHook::report(const std::vector<UnavailableCombination>& unavailable) {
    std::shared_ptr<const HookCallbacks> callbacks;
    {
        std::lock_guard lock(connection_->mutex());
        callbacks = callbacks_;
    }
    if (callbacks && callbacks->unavailable) {
        callbacks->unavailable(unavailable);
    }
}

// Handles one event per turn and returns when none is pending or the display is gone. The lock is
// taken afresh each time, so other threads can change the grabs between events. Events that are
// neither key nor mapping events are dropped.
void X11KeyboardHook::serve_events() {
    for (;;) {
        XEvent event{};
        std::shared_ptr<const HookCallbacks> callbacks;
        KeyboardEvent key;
        bool regrabbed = false;
        std::vector<UnavailableCombination> unavailable;
        {
            std::lock_guard lock(connection_->mutex());
            Display* display = connection_->display();
            // XNextEvent blocks on an empty queue, and would do so with the mutex held, so it is
            // reached only when an event is waiting.
            if (!display || XPending(display) == 0) {
                return;
            }
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                // Xlib translates keys from a cached mapping. It has to be renewed before regrab()
                // looks up keycodes, or the grabs would land on the old keys.
                XRefreshKeyboardMapping(&event.xmapping);
                // Typing remaps spare keys in bursts: the notices already here are taken
                // together and the combinations grabbed once for all of them.
                bool keyboard = event.xmapping.request != MappingPointer;
                XEvent more{};
                while (XCheckTypedEvent(display, MappingNotify, &more)) {
                    XRefreshKeyboardMapping(&more.xmapping);
                    keyboard = keyboard || more.xmapping.request != MappingPointer;
                }
                if (callbacks_ && keyboard) {
                    unavailable = regrab(display);
                    regrabbed = true;
                }
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                callbacks = callbacks_;
                // A press can still be queued when the hook is uninstalled. Replaying it hands it
                // to the focused window; a release needs no answer and is skipped further down.
                if (!callbacks && event.type == KeyPress) {
                    XAllowEvents(display, ReplayKeyboard, event.xkey.time);
                    XFlush(display);
                    continue;
                }
                unsigned int alt = Mod1Mask;
                // Index 0 is the key's symbol without modifiers, so Shift+A still arrives as XK_a.
                KeySym keysym = XLookupKeysym(&event.xkey, 0);
                bool down = event.type == KeyPress;
                bool sys = alt_held(event.xkey.state, alt, ControlMask);
                key.code = HOOK_CODE_ACTION;
                key.message = down ? (sys ? HOOK_MESSAGE_SYS_KEY_DOWN : HOOK_MESSAGE_KEY_DOWN)
                                   : (sys ? HOOK_MESSAGE_SYS_KEY_UP : HOOK_MESSAGE_KEY_UP);
                key.vk_code =
                    static_cast<std::uint32_t>(vk_of_key(keysym, event.xkey.keycode, positions_));
                // X keycodes lie 8 above the Linux key codes: keycode 38, the A key on a US
                // keyboard, gives 30. The check keeps the unsigned subtraction from wrapping.
                key.scan_code = event.xkey.keycode >= 8 ? event.xkey.keycode - 8 : 0;
                key.time = static_cast<std::uint32_t>(event.xkey.time);
            }
        }
        if (regrabbed) {
            report(unavailable);
            continue;
        }
        if (!callbacks) {
            continue;
        }
        // Called without the connection's lock: the procedure reads the key state, which
        // takes it again, and may take locks of its own that other threads hold while they
        // change the grabs.
        HookVerdict verdict = HookVerdict::PASS_ON;
        if (callbacks->procedure) {
            try {
                verdict = callbacks->procedure(key);
            } catch (...) {
                // An exception counts as passing the key on. It must not leave the loop, because
                // the press still has to be answered below.
                verdict = HookVerdict::PASS_ON;
            }
        }
        // Only presses are answered, so the verdict on a release has no effect.
        if (event.type == KeyPress) {
            std::lock_guard lock(connection_->mutex());
            // Fetched again because the lock was released while the procedure ran and the
            // connection may have lost its display since.
            if (Display* display = connection_->display()) {
                // Swallowed: thaw and keep the press. Passed on: the press is processed again
                // as if this grab did not exist, so the focused window gets it.
                XAllowEvents(display,
                             verdict == HookVerdict::SWALLOW ? AsyncKeyboard : ReplayKeyboard,
                             event.xkey.time);
                XFlush(display);
            }
        }
    }
}

// Answers for the keys in the order given, up to the shorter of the two spans. Without a display,
// and for codes that have no key, the answer is false.
void X11KeyState::read(std::span<const int> vk_codes, std::span<bool> down) {
    std::fill(down.begin(), down.end(), false);
    std::lock_guard lock(connection_->mutex());
    Display* display = connection_->display();
    if (!display) {
        return;
    }
    // One bit for each of the 256 possible keycodes, lowest bit first: keycode 38 is bit 6 of byte
    // 4.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::optional<KeyPositions> positions;  // read only when a letter or digit needs them
    for (std::size_t i = 0; i < vk_codes.size() && i < down.size(); ++i) {
        const KeySym keysym = keysym_of_vk(vk_codes[i]);
        unsigned int code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (code == 0 && keysym != NoSymbol) {
            if (!positions) {
                // Reading the key names asks the server, so it happens at most once per call and
                // serves the remaining codes too.
                positions = KeyPositions::read(display);
            }
            code = positions->keycode_of(vk_codes[i]);
        }
        down[i] = code != 0 && code < 256 && (keys[code / 8] & (1 << (code % 8))) != 0;
    }
}

}  // namespace dorvella::platform
