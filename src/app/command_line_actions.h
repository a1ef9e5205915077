#pragma once

// The actions a user (or a desktop's keyboard shortcut) gives on the command line, handed to
// the running instance over the callback channel:
//
//   dorvella --show          the floating window at the cursor, as the hotkey shows it
//   dorvella --toggle        hides a shown window, else as --show
//   dorvella --agent <key>   as --show, with that agent selected
//   dorvella --dictate       starts or stops a recording
//   dorvella --settings      the settings dialog
//   dorvella --quit          ends the running instance
//
// Without a running instance --show, --toggle and --agent start the application, which then
// acts; the others end with 1 and say that nothing runs.

#include <optional>
#include <string>
#include <vector>

#include "platform_integration/instance_action.h"
#include "platform_integration/single_instance_manager.h"

namespace dorvella {

inline constexpr const char* NOT_RUNNING_MESSAGE = "Dorvella is not running";

struct CommandLineAction {
    std::optional<InstanceAction> action;
    // Set instead of `action` when the flag is given wrongly ("--agent" without a key).
    std::string error;
};

// The action of the command line `args` (program path first), which its first argument names;
// nothing when that argument is no action flag.
std::optional<CommandLineAction> parse_command_line_action(const std::vector<std::string>& args);

// Whether the action starts the application when no instance runs.
bool action_starts_instance(InstanceActionKind kind);

// Hands `action` to the running instance. 0 when delivered, 1 otherwise.
int send_command(SingleInstanceManager& single_instance, const InstanceAction& action);

// A launch with an action and no running instance that the action does not start: says so on
// standard error and in the log. Always 1.
int refuse_without_instance(const InstanceAction& action);

// A wrongly given action flag: `error` on standard error. Always 1.
int refuse_command_line(const std::string& error);

}  // namespace dorvella
