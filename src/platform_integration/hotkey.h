#pragma once

// One hotkey: a set of modifiers (ctrl, alt, shift, win) and one key, read from a hotkey text
// such as "win+alt+o". The settings dialog, its validator and the global hotkey manager all
// read hotkey texts through this type and the one key table of key_definitions.h, so a text
// that the settings accept is always one the manager can register.
//
// Grammar: parts joined by "+", white space around each part and letter case ignored; every
// part but the last is a modifier name (repeating one is harmless), the last is a key name. A
// bare key (no modifier) parses; the settings side asks for at least one modifier on top
// (`has_modifier`). Two hotkeys are equal, and conflict, when they press the same combination:
// "Win + Alt + '" equals "win+alt+quote".

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace dorvella {

class Hotkey {
public:
    enum class ParseError {
        EMPTY,             // no text at all
        INVALID_MODIFIER,  // a part before the last is no modifier name
        INVALID_KEY,       // the last part is no key name
    };
    struct ParseFailure {
        ParseError error;
        // The offending part, trimmed and lower-cased ("" for EMPTY).
        std::string part;
    };

    // The hotkey of `text`, or why it is none.
    static std::variant<Hotkey, ParseFailure> parse(std::string_view text);
    // The hotkey of `text`, or nothing.
    static std::optional<Hotkey> from_string(std::string_view text);

    // Flags of keys::MODIFIERS.
    int modifiers() const { return modifiers_; }
    int vk_code() const { return vk_code_; }
    bool has_modifier() const { return modifiers_ != 0; }

    // The normal spelling: modifiers in the order win, ctrl, alt, shift, then the key's name as
    // the key table spells it ("Alt + Win + '" gives "win+alt+quote").
    std::string to_string() const;

    bool operator==(const Hotkey& other) const {
        return modifiers_ == other.modifiers_ && vk_code_ == other.vk_code_;
    }
    // True when pressing one presses the other.
    bool conflicts_with(const Hotkey& other) const { return *this == other; }

private:
    Hotkey(int modifiers, int vk_code) : modifiers_(modifiers), vk_code_(vk_code) {}

    int modifiers_ = 0;
    int vk_code_ = 0;
};

}  // namespace dorvella
