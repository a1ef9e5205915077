#include "platform_integration/hotkey.h"

#include <cctype>
#include <vector>

#include "platform_integration/key_definitions.h"
#include "utils/ascii.h"

namespace dorvella {

namespace {

std::string lower_trimmed(std::string_view text) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return ascii_lower(text);
}

}  // namespace

std::variant<Hotkey, Hotkey::ParseFailure> Hotkey::parse(std::string_view text) {
    if (text.empty()) {
        return ParseFailure{ParseError::EMPTY, ""};
    }
    std::vector<std::string> parts;
    // A part is added even when nothing follows a plus, so parts is never empty: "ctrl+" gives
    // "ctrl" and "", and fails as INVALID_KEY with an empty part.
    for (;;) {
        const std::size_t plus = text.find('+');
        parts.push_back(lower_trimmed(text.substr(0, plus)));
        if (plus == std::string_view::npos) {
            break;
        }
        text.remove_prefix(plus + 1);
    }
    int modifiers = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto modifier = keys::MODIFIERS.find(parts[i]);
        if (modifier == keys::MODIFIERS.end()) {
            return ParseFailure{ParseError::INVALID_MODIFIER, parts[i]};
        }
        modifiers |= modifier->second;
    }
    const std::optional<int> vk_code = keys::string_to_vk_code(parts.back());
    if (!vk_code) {
        return ParseFailure{ParseError::INVALID_KEY, parts.back()};
    }
    return Hotkey(modifiers, *vk_code);
}

std::optional<Hotkey> Hotkey::from_string(std::string_view text) {
    auto parsed = parse(text);
    if (const Hotkey* hotkey = std::get_if<Hotkey>(&parsed)) {
        return *hotkey;
    }
    return std::nullopt;
}

std::string Hotkey::to_string() const {
    std::string out;
    for (const char* name : {"win", "ctrl", "alt", "shift"}) {
        // Every name listed above must exist in MODIFIERS, because the lookup result is
        // dereferenced directly.
        if ((modifiers_ & keys::MODIFIERS.find(name)->second) != 0) {
            out += name;
            out += '+';
        }
    }
    return out + keys::key_name(vk_code_);
}

}  // namespace dorvella
