#include "platform/x11/input_synthesis_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <set>
#include <thread>
#include <unordered_map>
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

    // Where each keysym of the current group sits (filled by index()).
    std::unordered_map<KeySym, Placement> layout;

    void index(const std::map<KeyCode, KeySym>& borrowed);
    std::optional<Placement> find(KeySym sym) const;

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

std::optional<X11InputSynthesis::Placement> X11InputSynthesis::Keymap::find(KeySym sym) const {
    if (auto it = layout.find(sym); it != layout.end()) {
        return it->second;
    }
    return std::nullopt;
}

void X11InputSynthesis::Keymap::index(const std::map<KeyCode, KeySym>& borrowed) {
    // A key of the current layout: the group's first level as is, its second with Shift; the
    // lowest keycode wins, the first level before the second.
    layout.clear();
    const int base = 2 * std::min(group, 1);
    for (int level = 1; level >= 0; --level) {
        for (int code = max; code >= min; --code) {
            KeySym sym = at(code, base + level);
            if (sym != NoSymbol && !borrowed.contains(static_cast<KeyCode>(code))) {
                layout[sym] = Placement{static_cast<KeyCode>(code), level == 1};
            }
        }
    }
}

std::optional<X11InputSynthesis::Placement> X11InputSynthesis::placed(const Keymap& map,
                                                                      KeySym sym) const {
    for (const auto& [code, borrowed_sym] : borrowed_) {
        if (borrowed_sym == sym) {
            return Placement{code, false};
        }
    }
    return map.find(sym);
}

// The keycodes a round may remap: the empty ones and those this object remapped before, none
// that is held down or already carries a character of this round; the ones used longest ago
// first.
std::vector<KeyCode> X11InputSynthesis::free_keycodes(const Keymap& map,
                                                      const std::set<KeyCode>& in_round) const {
    std::vector<KeyCode> candidates = map.spare;
    for (const auto& entry : borrowed_) {
        candidates.push_back(entry.first);
    }
    std::erase_if(candidates, [&](KeyCode code) {
        bool held = std::any_of(pressed_.begin(), pressed_.end(),
                                [&](const auto& entry) { return entry.second.code == code; });
        return held || in_round.contains(code);
    });
    auto use = [&](KeyCode code) {
        auto it = last_use_.find(code);
        return it == last_use_.end() ? std::uint64_t{0} : it->second;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](KeyCode a, KeyCode b) { return use(a) < use(b); });
    return candidates;
}

void X11InputSynthesis::remap(Display* display, Keymap& map,
                              const std::map<KeyCode, KeySym>& assignments) {
    // One request per run of neighbouring keycodes, so that clients refresh their copy of the
    // mapping once per run rather than once per character.
    const int per = std::max(map.per, 1);
    auto it = assignments.begin();
    while (it != assignments.end()) {
        const KeyCode first = it->first;
        std::vector<KeySym> syms;
        KeyCode next = first;
        while (it != assignments.end() && it->first == next) {
            syms.insert(syms.end(), static_cast<std::size_t>(per), it->second);
            ++next;
            ++it;
        }
        XChangeKeyboardMapping(display, first, per, syms.data(), next - first);
    }
    for (const auto& [code, sym] : assignments) {
        std::erase_if(borrowed_, [&](const auto& entry) { return entry.second == sym; });
        map.spare.erase(std::remove(map.spare.begin(), map.spare.end(), code), map.spare.end());
        borrowed_[code] = sym;
    }
}

void X11InputSynthesis::stroke(Display* display, Placement placement, bool up) {
    const KeyCode shift = placement.shift ? XKeysymToKeycode(display, XK_Shift_L) : 0;
    if (!up && shift != 0) {
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(display, placement.code, up ? False : True, CurrentTime);
    if (up && shift != 0) {
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }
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

// The key strokes of a batch: a key press or release of one keysym, standing for `events` of
// the caller's events (two for each half of a surrogate pair).
struct X11InputSynthesis::Stroke {
    KeySym sym = NoSymbol;
    bool up = false;
    std::size_t events = 1;
};

std::vector<X11InputSynthesis::Stroke> X11InputSynthesis::strokes_of(
    std::span<const KeyEvent> events) {
    std::vector<Stroke> strokes;
    strokes.reserve(events.size());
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
                if (sym != NoSymbol) {
                    strokes.push_back({sym, false, 2});
                    strokes.push_back({sym, true, 2});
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
        if (sym != NoSymbol) {
            strokes.push_back({sym, up, 1});
        }
    }
    return strokes;
}

// The strokes from `next` on that one round can type: up to the first character that finds no
// keycode left to remap, with the keycodes remapped for them in `assignments`.
std::size_t X11InputSynthesis::plan_round(const Keymap& map, const std::vector<Stroke>& strokes,
                                          std::size_t next,
                                          std::map<KeyCode, KeySym>& assignments) const {
    std::set<KeyCode> in_round;
    std::vector<KeyCode> free;
    bool free_known = false;
    std::size_t end = next;
    for (; end < strokes.size(); ++end) {
        const KeySym sym = strokes[end].sym;
        if (std::optional<Placement> at = placed(map, sym); at && !assignments.contains(at->code)) {
            if (borrowed_.contains(at->code)) {
                in_round.insert(at->code);
            }
            continue;
        }
        if (std::any_of(assignments.begin(), assignments.end(),
                        [&](const auto& entry) { return entry.second == sym; })) {
            continue;
        }
        if (!free_known) {
            free = free_keycodes(map, in_round);
            free_known = true;
        }
        std::erase_if(free, [&](KeyCode code) { return in_round.contains(code); });
        if (free.empty()) {
            break;
        }
        assignments[free.front()] = sym;
        in_round.insert(free.front());
        free.erase(free.begin());
    }
    return end;
}

bool X11InputSynthesis::types_in_one_batch(std::span<const KeyEvent> events) {
    if (in_batch_) {
        return false;
    }
    XConnection::ErrorTrap trap(*connection_);
    Display* display = connection_->display();
    if (!display) {
        return false;
    }
    Keymap map = Keymap::read(display);
    forget_stale_borrowings(map);
    map.index(borrowed_);
    const std::vector<Stroke> strokes = strokes_of(events);
    std::map<KeyCode, KeySym> assignments;
    return plan_round(map, strokes, 0, assignments) == strokes.size();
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
    map.index(borrowed_);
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

    // The strokes go out in rounds. A round's characters that the layout lacks are put on
    // spare keycodes all at once, before its first stroke; the next round may remap a keycode
    // only after the target has read this round's events (one round trip and a pause), since a
    // client decodes a keycode with the mapping in force when it reads the event.
    const std::vector<Stroke> strokes = strokes_of(events);
    std::size_t sent = 0;
    std::size_t next = 0;
    bool first_round = true;
    while (next < strokes.size()) {
        std::map<KeyCode, KeySym> assignments;
        const std::size_t end = plan_round(map, strokes, next, assignments);
        if (end == next) {
            // Not a single keycode to spare: this stroke cannot be typed.
            ++next;
            continue;
        }
        if (!assignments.empty()) {
            const bool reused =
                std::any_of(assignments.begin(), assignments.end(),
                            [&](const auto& entry) { return last_use_.contains(entry.first); });
            if (!first_round) {
                XSync(display, False);
                pause_outside_trap();
            } else if (reused) {
                // Used by an earlier call: the server has surely processed those events once
                // this round trip returns.
                XSync(display, False);
            }
            remap(display, map, assignments);
        }
        for (std::size_t i = next; i < end; ++i) {
            const Stroke& s = strokes[i];
            Placement placement;
            if (auto held = pressed_.find(s.sym); s.up && held != pressed_.end()) {
                placement = held->second;
                pressed_.erase(held);
            } else if (std::optional<Placement> at = placed(map, s.sym)) {
                // A release alone goes without Shift around it.
                placement = s.up ? Placement{at->code, false} : *at;
                if (!s.up) {
                    pressed_[s.sym] = placement;
                }
            } else {
                continue;
            }
            if (borrowed_.contains(placement.code)) {
                last_use_[placement.code] = ++use_counter_;
            }
            stroke(display, placement, s.up);
            sent += s.events;
        }
        next = end;
        first_round = false;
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
    std::map<KeyCode, KeySym> none;
    for (const auto& entry : borrowed_) {
        none[entry.first] = NoSymbol;
    }
    remap(display, map, none);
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
