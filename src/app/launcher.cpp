#include "app/launcher.h"

#include <string>
#include <vector>

#include "app/command_line_actions.h"
#include "utils/logging.h"
#include "utils/os_support.h"

namespace dorvella {

namespace {

Logger& main_logger() {
    return setup_logger("main", LogCategory::SYSTEM);
}

// `stem` beside the running executable (a build, the portable program) when it is there, else
// in the installed tree's place relative to it (`relative`, e.g. ../lib/dorvella), so that an
// unpacked package runs as the installed one does.
std::filesystem::path sibling(std::string_view stem, const std::filesystem::path& relative) {
    std::optional<std::filesystem::path> self = os::executable_path();
    if (!self) {
        return std::filesystem::path(stem);
    }
    const std::string name = std::string(stem) + self->extension().string();
    const std::filesystem::path beside = self->parent_path() / name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    const std::filesystem::path installed =
        (self->parent_path() / relative / name).lexically_normal();
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

// The application program in this process's place, with the arguments as they are now (a
// callback URL among them already hidden: the first instance ignores it, and a key must not
// reappear in the new program's arguments).
int run_application(int argc, char** argv, const LauncherOptions& options) {
    if (!options.replacement) {
        log_error(main_logger(),
                  "Critical error starting application: no way to run the application program",
                  LogCategory::SYSTEM);
        return ERROR_EXIT_CODE;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    platform::Result<int> ended = options.replacement->replace_with(options.application, args);
    if (!ended) {
        log_error(main_logger(),
                  "Critical error starting application: cannot run " +
                      options.application.string() + ": " + platform::to_string(ended.error()),
                  LogCategory::SYSTEM);
        return ERROR_EXIT_CODE;
    }
    return *ended;
}

}  // namespace

std::filesystem::path handover_executable() {
    return sibling(HANDOVER_PROGRAM, std::filesystem::path("..") / ".." / "bin");
}

std::filesystem::path application_executable() {
    return sibling(APPLICATION_PROGRAM, std::filesystem::path("..") / "lib" / "dorvella");
}

int launcher_main(int argc, char** argv, const LauncherOptions& options) {
    // As in app_main: the arguments are copied and the originals wiped before anything else.
    std::vector<std::string> args(argv, argv + argc);
    hide_callback_arguments(argc, argv);
    DorvellaLogger::instance();

    if (args.size() > 1 && args[1] == URL_CALLBACK_FLAG) {
        return handle_url_callback(args, options.make_manager);
    }

    const std::optional<CommandLineAction> command = parse_command_line_action(args);
    if (command && !command->action) {
        return refuse_command_line(command->error);
    }

    try {
        auto single_instance = make_manager_with(options.make_manager);
        // The probe keeps nothing and logs nothing: when it finds no other instance (or cannot
        // tell), the application program checks again, holds the lock and logs the outcome.
        if (single_instance->probe_instance() == InstanceCheck::AlreadyRunning) {
            const InstanceCheck check = single_instance->check_instance();
            if (check != InstanceCheck::First) {
                return continue_second_launch(*single_instance, check, args);
            }
            // The running instance ended in between: this launch starts the application after
            // all, and the application program takes the lock.
            single_instance->cleanup();
        }
        if (command && !action_starts_instance(command->action->kind)) {
            return refuse_without_instance(*command->action);
        }
    } catch (const std::exception& e) {
        log_error(main_logger(), std::string("Critical error starting application: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return ERROR_EXIT_CODE;
    }
    return run_application(argc, argv, options);
}

}  // namespace dorvella
