#include "platform/x11/input_synthesis_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/error_codes.h"

namespace dorvella::platform {

namespace {

bool is_high_surrogate(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The keysym that types the code point: Latin-1 keysyms equal their code point, control
// characters are their function keys, everything else is the Unicode keysym 0x01000000 + cp.
KeySym keysym_of_code_point(std::uint32_t cp) {
    switch (cp) {
        case '\n':
        case '\r':
            return XK_Return;
        case '\t':
            return XK_Tab;
        case '\b':
            return XK_BackSpace;
        case 0x1B:
            return XK_Escape;
        default:
            break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
        return cp;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF) {
        return NoSymbol;
    }
    return 0x01000000 | cp;
}

// The keysym of a Windows virtual-key code; NoSymbol for one the program never sends.
KeySym keysym_of_virtual_key(unsigned vk) {
    if (vk >= 'A' && vk <= 'Z') {
        return XK_a + (vk - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        return XK_0 + (vk - '0');
    }
    if (vk >= 0x70 && vk <= 0x7B) {  // VK_F1 .. VK_F12
        return XK_F1 + (vk - 0x70);
    }
    switch (vk) {
        case 0x08:
            return XK_BackSpace;
        case 0x09:
            return XK_Tab;
        case 0x0D:
            return XK_Return;
        case 0x10:
        case 0xA0:
            return XK_Shift_L;  // VK_SHIFT, VK_LSHIFT
        case 0xA1:
            return XK_Shift_R;
        case 0x11:
        case 0xA2:
            return XK_Control_L;  // VK_CONTROL, VK_LCONTROL
        case 0xA3:
            return XK_Control_R;
        case 0x12:
        case 0xA4:
            return XK_Alt_L;  // VK_MENU, VK_LMENU
        case 0xA5:
            return XK_Alt_R;
        case 0x1B:
            return XK_Escape;
        case 0x20:
            return XK_space;
        case 0x21:
            return XK_Prior;
        case 0x22:
            return XK_Next;
        case 0x23:
            return XK_End;
        case 0x24:
            return XK_Home;
        case 0x25:
            return XK_Left;
        case 0x26:
            return XK_Up;
        case 0x27:
            return XK_Right;
        case 0x28:
            return XK_Down;
        case 0x2D:
            return XK_Insert;
        case 0x2E:
            return XK_Delete;
        case 0x5B:
            return XK_Super_L;
        case 0x5C:
            return XK_Super_R;
        default:
            return NoSymbol;
    }
}

void default_pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace

// The keyboard mapping as read at the start of a call, and the keycodes typing may borrow.
struct X11InputSynthesis::Keymap {
    int min = 0;
    int max = 0;
    int per = 0;  // keysyms per keycode
    int group = 0;
    std::vector<KeySym> syms;
    std::vector<KeyCode> spare;

    KeySym at(int code, int column) const {
        if (code < min || code > max || column >= per) {
            return NoSymbol;
        }
        return syms[static_cast<std::size_t>((code - min) * per + column)];
    }

    bool empty(int code) const {
        for (int column = 0; column < per; ++column) {
            if (at(code, column) != NoSymbol) {
                return false;
            }
        }
        return true;
    }

    static Keymap read(Display* display) {
        Keymap map;
        XDisplayKeycodes(display, &map.min, &map.max);
        KeySym* all = XGetKeyboardMapping(display, static_cast<KeyCode>(map.min),
                                          map.max - map.min + 1, &map.per);
        if (all) {
            map.syms.assign(all, all + static_cast<std::size_t>((map.max - map.min + 1) * map.per));
            XFree(all);
        } else {
            map.per = 0;
        }
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
            map.group = state.group;
        }
        // Keycodes that carry a modifier are not spare, even without a keysym.
        std::vector<bool> modifier(static_cast<std::size_t>(map.max + 1), false);
        if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
            for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
                KeyCode code = modifiers->modifiermap[i];
                if (code != 0 && code <= map.max) {
                    modifier[code] = true;
                }
            }
            XFreeModifiermap(modifiers);
        }
        for (int code = map.min; code <= map.max; ++code) {
            if (!modifier[static_cast<std::size_t>(code)] && map.empty(code)) {
                map.spare.push_back(static_cast<KeyCode>(code));
            }
        }
        return map;
    }
};

X11InputSynthesis::X11InputSynthesis(std::shared_ptr<XConnection> connection, Pause pause)
    : connection_(std::move(connection)), pause_(pause ? std::move(pause) : default_pause) {}

X11InputSynthesis::~X11InputSynthesis() {
    restore_keyboard();
}

bool X11InputSynthesis::has_xtest(Display* display) {
    if (!xtest_) {
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        xtest_ = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
    }
    return *xtest_;
}

bool X11InputSynthesis::available() {
    std::lock_guard lock(connection_->mutex());
    Display* display = connection_->display();
    return display && has_xtest(display);
}

void X11InputSynthesis::forget_stale_borrowings(const Keymap& map) {
    // A keycode whose mapping someone else changed since (a new layout loaded, say) is no
    // longer ours to restore.
    for (auto it = borrowed_.begin(); it != borrowed_.end();) {
        bool ours = map.at(it->first, 0) == it->second;
        it = ours ? std::next(it) : borrowed_.erase(it);
    }
}

std::optional<X11InputSynthesis::Placement> X11InputSynthesis::place(Display* display, Keymap& map,
                                                                     KeySym sym) {
    for (const auto& [code, borrowed_sym] : borrowed_) {
        if (borrowed_sym == sym) {
            last_use_[code] = ++use_counter_;
            return Placement{code, false};
        }
    }
    // A key of the current layout: the group's first level as is, its second with Shift.
    const int base = 2 * std::min(map.group, 1);
    for (int level = 0; level < 2; ++level) {
        for (int code = map.min; code <= map.max; ++code) {
            if (!borrowed_.contains(static_cast<KeyCode>(code)) &&
                map.at(code, base + level) == sym) {
                return Placement{static_cast<KeyCode>(code), level == 1};
            }
        }
    }
    if (std::optional<KeyCode> code = borrow(display, map, sym)) {
        return Placement{*code, false};
    }
    return std::nullopt;
}

std::optional<KeyCode> X11InputSynthesis::borrow(Display* display, Keymap& map, KeySym sym) {
    // The spare keycodes are the empty ones and those this object remapped; the one used
    // longest ago is taken, and none that is held down.
    std::vector<KeyCode> candidates = map.spare;
    for (const auto& entry : borrowed_) {
        candidates.push_back(entry.first);
    }
    std::optional<KeyCode> chosen;
    std::uint64_t chosen_use = 0;
    for (KeyCode code : candidates) {
        bool held = std::any_of(pressed_.begin(), pressed_.end(),
                                [&](const auto& entry) { return entry.second.code == code; });
        if (held) {
            continue;
        }
        std::uint64_t use = last_use_.contains(code) ? last_use_[code] : 0;
        if (!chosen || use < chosen_use) {
            chosen = code;
            chosen_use = use;
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    if (chosen_use > batch_start_) {
        // Every spare keycode already carries a character of this batch: let the target read
        // those events under their mapping before this one changes.
        XSync(display, False);
        pause_outside_trap();
        batch_start_ = use_counter_;
    } else if (chosen_use != 0) {
        // Used by an earlier call: the server has surely processed those events once this
        // round trip returns.
        XSync(display, False);
    }
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(map.per, 1)), sym);
    XChangeKeyboardMapping(display, *chosen, static_cast<int>(syms.size()), syms.data(), 1);
    map.spare.erase(std::remove(map.spare.begin(), map.spare.end(), *chosen), map.spare.end());
    borrowed_[*chosen] = sym;
    last_use_[*chosen] = ++use_counter_;
    return chosen;
}

bool X11InputSynthesis::press(Display* display, Keymap& map, KeySym sym) {
    std::optional<Placement> placement = place(display, map, sym);
    if (!placement) {
        return false;
    }
    if (placement->shift) {
        Placement shift{XKeysymToKeycode(display, XK_Shift_L), false};
        if (shift.code != 0) {
            XTestFakeKeyEvent(display, shift.code, True, CurrentTime);
        } else {
            placement->shift = false;
        }
    }
    XTestFakeKeyEvent(display, placement->code, True, CurrentTime);
    pressed_[sym] = *placement;
    return true;
}

bool X11InputSynthesis::release(Display* display, Keymap& map, KeySym sym) {
    Placement placement;
    if (auto held = pressed_.find(sym); held != pressed_.end()) {
        placement = held->second;
        pressed_.erase(held);
    } else if (std::optional<Placement> found = place(display, map, sym)) {
        placement = Placement{found->code, false};  // a release alone: no Shift around it
    } else {
        return false;
    }
    XTestFakeKeyEvent(display, placement.code, False, CurrentTime);
    if (placement.shift) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
    }
    return true;
}

void X11InputSynthesis::pause_outside_trap() {
    // The wait may serve the event loop, where other code uses the X connection under its own
    // error trap (one at a time per process), so this batch's trap is lifted for the pause.
    if (int code = (*batch_trap_)->error(); code != 0 && batch_error_ == 0) {
        batch_error_ = code;
    }
    batch_trap_->reset();
    pause_(REUSE_PAUSE);
    batch_trap_->emplace(*connection_);
}

Result<std::size_t> X11InputSynthesis::send_input(std::span<const KeyEvent> events) {
    if (in_batch_) {
        return OsError{ERROR_CODE_BUSY, "XTestFakeKeyEvent",
                       "Another batch of input is being typed."};
    }
    std::optional<XConnection::ErrorTrap> trap;
    trap.emplace(*connection_);
    Display* display = connection_->display();
    if (!display) {
        return XConnection::no_display("XTestFakeKeyEvent");
    }
    if (!has_xtest(display)) {
        return OsError{ERROR_CODE_NOT_SUPPORTED, "XTestQueryExtension",
                       "The X server has no XTest extension."};
    }
    Keymap map = Keymap::read(display);
    forget_stale_borrowings(map);
    batch_start_ = use_counter_;
    in_batch_ = true;
    batch_trap_ = &trap;
    batch_error_ = 0;
    struct BatchEnd {
        X11InputSynthesis& self;
        ~BatchEnd() {
            self.in_batch_ = false;
            self.batch_trap_ = nullptr;
        }
    } batch_end{*this};

    std::size_t sent = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& event = events[i];
        const bool up = (event.flags & KEY_EVENT_KEYUP) != 0;
        KeySym sym = NoSymbol;
        if (event.flags & KEY_EVENT_UNICODE) {
            std::uint16_t unit = event.scan;
            if (is_high_surrogate(unit)) {
                // One character: high down, high up, low down, low up. Anything else is a lone
                // half, which types nothing and is not counted.
                if (up || i + 3 >= events.size()) {
                    continue;
                }
                const KeyEvent& high_up = events[i + 1];
                const KeyEvent& low_down = events[i + 2];
                const KeyEvent& low_up = events[i + 3];
                auto unicode = [](const KeyEvent& e, bool key_up) {
                    return (e.flags & KEY_EVENT_UNICODE) != 0 &&
                           ((e.flags & KEY_EVENT_KEYUP) != 0) == key_up;
                };
                if (!unicode(high_up, true) || high_up.scan != unit || !unicode(low_down, false) ||
                    !is_low_surrogate(low_down.scan) || !unicode(low_up, true) ||
                    low_up.scan != low_down.scan) {
                    continue;
                }
                std::uint32_t cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                   (static_cast<std::uint32_t>(low_down.scan) - 0xDC00);
                sym = keysym_of_code_point(cp);
                if (press(display, map, sym) && release(display, map, sym)) {
                    sent += 4;
                }
                i += 3;
                continue;
            }
            if (is_low_surrogate(unit)) {
                continue;
            }
            sym = keysym_of_code_point(unit);
        } else {
            sym = keysym_of_virtual_key(event.virtual_key);
        }
        if (sym == NoSymbol) {
            continue;
        }
        if (up ? release(display, map, sym) : press(display, map, sym)) {
            ++sent;
        }
    }
    XSync(display, False);
    int code = batch_error_ != 0 ? batch_error_ : trap->error();
    if (Result<void> checked = XConnection::error_result(code, "XTestFakeKeyEvent");
        !checked && sent == 0) {
        return checked.error();
    }
    return sent;
}

void X11InputSynthesis::keybd_event(std::uint16_t virtual_key, std::uint16_t scan,
                                    std::uint32_t flags) {
    KeyEvent event{virtual_key, scan, flags};
    (void)send_input(std::span<const KeyEvent>(&event, 1));
}

unsigned X11InputSynthesis::map_virtual_key(unsigned virtual_key) {
    XConnection::ErrorTrap trap(*connection_);
    Display* display = connection_->display();
    KeySym sym = keysym_of_virtual_key(virtual_key);
    if (!display || sym == NoSymbol) {
        return 0;
    }
    Keymap map = Keymap::read(display);
    const int base = 2 * std::min(map.group, 1);
    for (int level = 0; level < 2; ++level) {
        for (int code = map.min; code <= map.max; ++code) {
            if (!borrowed_.contains(static_cast<KeyCode>(code)) &&
                map.at(code, base + level) == sym) {
                return static_cast<unsigned>(code - 8);
            }
        }
    }
    return 0;
}

void X11InputSynthesis::restore_keyboard() {
    if (in_batch_) {
        return;  // the paused batch still needs its keys; a later call puts them back
    }
    XConnection::ErrorTrap trap(*connection_);
    Display* display = connection_->display();
    if (!display || borrowed_.empty()) {
        return;
    }
    Keymap map = Keymap::read(display);
    forget_stale_borrowings(map);
    std::vector<KeySym> none(static_cast<std::size_t>(std::max(map.per, 1)), NoSymbol);
    for (const auto& entry : borrowed_) {
        XChangeKeyboardMapping(display, entry.first, static_cast<int>(none.size()), none.data(), 1);
    }
    borrowed_.clear();
    XSync(display, False);
}

std::size_t X11InputSynthesis::spare_keycode_count() {
    XConnection::ErrorTrap trap(*connection_);
    Display* display = connection_->display();
    if (!display) {
        return 0;
    }
    Keymap map = Keymap::read(display);
    forget_stale_borrowings(map);
    return map.spare.size() + borrowed_.size();
}

}  // namespace dorvella::platform
