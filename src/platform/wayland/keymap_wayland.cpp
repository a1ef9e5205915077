#include "platform/wayland/keymap_wayland.h"

#include <cstdio>
#include <map>
#include <set>

#include "platform/error_codes.h"

namespace dorvella::platform::wayland {

namespace {

OsError cannot_type(const std::string& what) {
    return OsError{ERROR_CODE_INVALID_PARAMETER, "keymap", "cannot type " + what};
}

std::uint32_t modifier_of(std::uint16_t virtual_key) {
    switch (virtual_key) {
        case VIRTUAL_KEY_CONTROL:
            return MODIFIER_CONTROL;
        case VIRTUAL_KEY_SHIFT:
            return MODIFIER_SHIFT;
        default:
            return 0;
    }
}

// Collects rounds: symbols get keys in the order they first appear, a new round starts when
// the keymap is full.
class RoundBuilder {
public:
    explicit RoundBuilder(std::uint32_t held) : modifiers_(held) {}

    void stroke(const std::string& symbol, bool pressed) {
        auto found = keys_.find(symbol);
        if (found == keys_.end()) {
            if (current().symbols.size() == KEYMAP_MAX_KEYS && !pressed_.empty()) {
                // Never change the keymap under a held key.
                current().symbols.push_back(symbol);
            } else {
                if (current().symbols.size() >= KEYMAP_MAX_KEYS) {
                    start_round();
                }
                current().symbols.push_back(symbol);
            }
            found = keys_.emplace(symbol, current().symbols.size() - 1).first;
        }
        if (pressed) {
            pressed_.emplace(found->second);
        } else {
            pressed_.erase(found->second);
        }
        current().strokes.push_back({Keystroke::Kind::Key, found->second, pressed, 0});
    }

    void modifiers(std::uint32_t held) {
        current().strokes.push_back({Keystroke::Kind::Modifiers, 0, false, held});
        modifiers_ = held;
    }

    std::uint32_t held_modifiers() const { return modifiers_; }

    std::vector<KeymapRound> take() { return std::move(rounds_); }

private:
    KeymapRound& current() {
        if (rounds_.empty()) {
            rounds_.emplace_back();
        }
        return rounds_.back();
    }
    void start_round() {
        rounds_.emplace_back();
        keys_.clear();
        if (modifiers_ != 0) {
            // The new keymap starts with nothing held: hold the modifiers again.
            rounds_.back().strokes.push_back({Keystroke::Kind::Modifiers, 0, false, modifiers_});
        }
    }

    std::vector<KeymapRound> rounds_;
    std::map<std::string, std::size_t> keys_;
    std::multiset<std::size_t> pressed_;
    std::uint32_t modifiers_ = 0;
};

}  // namespace

std::optional<std::string> keysym_name_of(char32_t character) {
    if (character == U'\n' || character == U'\r') {
        return "Return";
    }
    if (character == U'\t') {
        return "Tab";
    }
    if (character < 0x20 || (character >= 0x7f && character < 0xa0) ||
        (character >= 0xd800 && character < 0xe000) || character > 0x10ffff) {
        return std::nullopt;
    }
    char name[16];
    std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(character));
    return std::string(name);
}

std::optional<std::string> keysym_name_of_virtual_key(std::uint16_t virtual_key) {
    if (virtual_key >= 'A' && virtual_key <= 'Z') {
        return std::string(1, static_cast<char>(virtual_key - 'A' + 'a'));
    }
    if (virtual_key >= '0' && virtual_key <= '9') {
        return std::string(1, static_cast<char>(virtual_key));
    }
    switch (virtual_key) {
        case 0x0D:
            return "Return";
        case 0x09:
            return "Tab";
        case VIRTUAL_KEY_INSERT:
            return "Insert";
        default:
            return std::nullopt;
    }
}

Result<std::vector<KeymapRound>> keymap_rounds(std::span<const KeyEvent> events,
                                               std::uint32_t held) {
    RoundBuilder rounds(held);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& event = events[i];
        const bool pressed = (event.flags & KEY_EVENT_KEYUP) == 0;
        if ((event.flags & KEY_EVENT_UNICODE) == 0) {
            if (std::uint32_t modifier = modifier_of(event.virtual_key)) {
                const std::uint32_t held = pressed ? rounds.held_modifiers() | modifier
                                                   : rounds.held_modifiers() & ~modifier;
                rounds.modifiers(held);
                continue;
            }
            std::optional<std::string> symbol = keysym_name_of_virtual_key(event.virtual_key);
            if (!symbol) {
                return cannot_type("virtual key " + std::to_string(event.virtual_key));
            }
            rounds.stroke(*symbol, pressed);
            continue;
        }
        char32_t character = event.scan;
        if (event.scan >= 0xd800 && event.scan < 0xdc00) {
            // A surrogate pair is high down, high up, low down, low up: one character, typed
            // at the low surrogate's events.
            std::size_t low = i + 1;
            while (low < events.size() && events[low].scan == event.scan) {
                ++low;
            }
            if (low >= events.size() || events[low].scan < 0xdc00 || events[low].scan >= 0xe000) {
                return cannot_type("a lone surrogate");
            }
            continue;
        }
        if (event.scan >= 0xdc00 && event.scan < 0xe000) {
            std::size_t high = i;
            while (high > 0 && events[high - 1].scan == event.scan) {
                --high;
            }
            if (high == 0 || events[high - 1].scan < 0xd800 || events[high - 1].scan >= 0xdc00) {
                return cannot_type("a lone surrogate");
            }
            character = 0x10000 + ((static_cast<char32_t>(events[high - 1].scan) - 0xd800) << 10) +
                        (static_cast<char32_t>(event.scan) - 0xdc00);
        }
        std::optional<std::string> symbol = keysym_name_of(character);
        if (!symbol) {
            return cannot_type("character " + std::to_string(static_cast<unsigned>(character)));
        }
        rounds.stroke(*symbol, pressed);
    }
    return rounds.take();
}

std::string keymap_text(const std::vector<std::string>& symbols) {
    std::string text = "xkb_keymap {\n";
    text += "xkb_keycodes \"dorvella\" {\n  minimum = 8;\n  maximum = " +
            std::to_string(symbols.size() + 9) + ";\n";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        text += "  <K" + std::to_string(i + 1) + "> = " + std::to_string(i + 9) + ";\n";
    }
    text += "};\n";
    text += "xkb_types \"dorvella\" { include \"complete\" };\n";
    text += "xkb_compatibility \"dorvella\" { include \"complete\" };\n";
    text += "xkb_symbols \"dorvella\" {\n";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        text += "  key <K" + std::to_string(i + 1) + "> {[ " + symbols[i] + " ]};\n";
    }
    text += "};\n};\n";
    return text;
}

}  // namespace dorvella::platform::wayland
