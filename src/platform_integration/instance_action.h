#pragma once

// A request from the command line to the running instance ("dorvella --show", ...), carried by
// the callback channel beside the login callback: one JSON object, UTF-8,
//   {"action": "show"}   {"action": "agent", "agent": "polish"}
// The channel's peer checks are the same as for the login callback (same user only).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorvella {

enum class InstanceActionKind {
    Show,      // the floating window at the cursor, as the hotkey shows it
    Toggle,    // hides a shown window, else as Show
    Agent,     // as Show, with the agent `InstanceAction::agent` selected
    Dictate,   // starts or stops a recording
    Settings,  // the settings dialog
    Quit,      // ends the running instance as the tray's Exit does
};

struct InstanceAction {
    InstanceActionKind kind = InstanceActionKind::Show;
    std::string agent;  // the agent key, for Agent only

    bool operator==(const InstanceAction&) const = default;
};

// Receives an accepted action (on the callback server's thread).
using ActionHandler = std::function<void(const InstanceAction& action)>;

// The action's name on the wire and on the command line without its dashes ("show", ...).
std::string_view action_name(InstanceActionKind kind);
std::optional<InstanceActionKind> action_kind_named(std::string_view name);

// The message for `action`. Characters outside ASCII are written as \u escapes. Throws when
// the agent key is not valid UTF-8.
std::string build_action_message(const InstanceAction& action);

// Nothing when the message has no "action" member (a login callback). Throws
// std::runtime_error when the bytes are not a JSON object, or the action is unknown or lacks
// its agent key.
std::optional<InstanceAction> parse_action_message(std::span<const std::uint8_t> data);

}  // namespace dorvella
