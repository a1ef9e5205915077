/*
 * Turns the program's arguments into an action for the running instance, and supplies the exit
 * codes of a launch that only delivers or refuses one. Parsing has three outcomes: nothing for an
 * ordinary start, an action to deliver or carry out, or an error text meant for
 * refuse_command_line().
 */
#include "app/command_line_actions.h"

#include <cstdio>

#include "utils/logging.h"

namespace dorvella {

namespace {

Logger& main_logger() {
    return setup_logger("main", LogCategory::SYSTEM);
}

constexpr int SUCCESS = 0;
constexpr int FAILURE = 1;

}  // namespace

std::optional<CommandLineAction> parse_command_line_action(const std::vector<std::string>& args) {
    // Just the first argument after the program path is looked at, so "x --show" holds no action.
    if (args.size() < 2 || !args[1].starts_with("--")) {
        return std::nullopt;
    }
    std::optional<InstanceActionKind> kind = action_kind_named(std::string_view(args[1]).substr(2));
    if (!kind) {
        return std::nullopt;
    }
    CommandLineAction parsed;
    if (*kind == InstanceActionKind::Agent) {
        // A following flag is not taken for the key: "--agent --show" gives the error text, not an
        // agent called "--show".
        if (args.size() < 3 || args[2].empty() || args[2].starts_with("--")) {
            parsed.error =
                "--agent needs the key of an agent, for example: dorvella --agent polish";
            return parsed;
        }
        parsed.action = InstanceAction{*kind, args[2]};
        return parsed;
    }
    parsed.action = InstanceAction{*kind, {}};
    return parsed;
}

bool action_starts_instance(InstanceActionKind kind) {
    return kind == InstanceActionKind::Show || kind == InstanceActionKind::Toggle ||
           kind == InstanceActionKind::Agent;
}

int send_command(SingleInstanceManager& single_instance, const InstanceAction& action) {
    return single_instance.send_action_to_existing_instance(action) ? SUCCESS : FAILURE;
}

int refuse_without_instance(const InstanceAction& action) {
    log_warning(
        main_logger(),
        "Command --" + std::string(action_name(action.kind)) + " ignored: " + NOT_RUNNING_MESSAGE,
        LogCategory::SYSTEM);
    std::fprintf(stderr, "%s\n", NOT_RUNNING_MESSAGE);
    return FAILURE;
}

int refuse_command_line(const std::string& error) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return FAILURE;
}

}  // namespace dorvella
