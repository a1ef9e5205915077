/*
 * Passes what a launch was asked to do on to the running instance. Callback URLs are parsed and
 * validated before a SingleInstanceManager sends their fields; action flags and the plain request
 * for the window go through a manager too. The handlers read the URL from a copy of the arguments,
 * so that copy must be made before hide_callback_arguments wipes the originals.
 */
#include "app/launch_handover.h"

#include <stdexcept>

#include "app/command_line_actions.h"
#include "utils/logging.h"

namespace dorvella {

namespace {

Logger& main_logger() {
    return setup_logger("main", LogCategory::SYSTEM);
}

}  // namespace

InstanceManagerFactory system_instance_managers(const platform::Os& os) {
    // The backends are taken from `os` once and captured by value; each call of the factory then
    // builds a new manager over them.
    return [backends = InstanceBackends::of(os)] {
        return std::make_unique<SingleInstanceManager>("Dorvella", backends);
    };
}

std::unique_ptr<SingleInstanceManager> make_manager_with(const InstanceManagerFactory& factory) {
    if (!factory) {
        throw std::invalid_argument("no single-instance manager was given to the launch");
    }
    return factory();
}

int handle_url_callback(const std::vector<std::string>& args,
                        const InstanceManagerFactory& make_manager) {
    // Guards the read of args[2]: with only the program path and the flag, size is 2 and the
    // launch ends with 1.
    if (args.size() < static_cast<std::size_t>(MIN_CALLBACK_ARGS)) {
        return ERROR_EXIT_CODE;
    }
    std::optional<AuthCallbackData> data = parse_auth_callback_url(args[2]);
    if (!data || !data->is_valid()) {
        return ERROR_EXIT_CODE;
    }
    try {
        // Made inside the try, so a missing factory is logged and becomes exit code 1 rather than
        // an exception leaving the handler.
        auto single_instance = make_manager_with(make_manager);
        bool sent = single_instance->send_callback_to_existing_instance(
            *data->api_key, *data->username, data->email);
        return sent ? SUCCESS_EXIT_CODE : ERROR_EXIT_CODE;
    } catch (const std::exception& e) {
        log_error(main_logger(), std::string("Critical error in URL callback handler: ") + e.what(),
                  LogCategory::SYSTEM, {}, ExcInfo(e));
        return ERROR_EXIT_CODE;
    }
}

int handle_existing_instance_url(SingleInstanceManager& single_instance, const std::string& url) {
    std::optional<AuthCallbackData> data = parse_auth_callback_url(url);
    if (data && data->is_valid()) {
        try {
            // The result is dropped and an exception is only logged, so neither a failed delivery
            // nor an invalid URL changes the exit code.
            single_instance.send_callback_to_existing_instance(*data->api_key, *data->username,
                                                               data->email);
        } catch (const std::exception& e) {
            log_error(main_logger(),
                      std::string("Failed to send callback to existing instance: ") + e.what(),
                      LogCategory::SYSTEM, {}, ExcInfo(e));
        }
    }
    return SUCCESS_EXIT_CODE;
}

int continue_second_launch(SingleInstanceManager& single_instance, InstanceCheck check,
                           const std::vector<std::string>& args) {
    if (check == InstanceCheck::Unknown) {
        // Without the lock nothing tells whether an instance runs; a second copy would fight
        // the first over the hotkeys and the callback channel. Do what a second launch does,
        // and report the failure.
        log_error(main_logger(),
                  "Cannot tell whether Dorvella is already running (the instance lock "
                  "could not be taken); not starting another copy",
                  LogCategory::SYSTEM);
    }
    if (std::optional<CommandLineAction> command = parse_command_line_action(args)) {
        // A command without an action is one that could not be parsed; it carries the error text
        // instead.
        if (!command->action) {
            return refuse_command_line(command->error);
        }
        // The action is sent even when the check is Unknown, since an instance may be running, but
        // the exit code is then 1 even if delivery succeeds.
        const int sent = send_command(single_instance, *command->action);
        return check == InstanceCheck::Unknown ? ERROR_EXIT_CODE : sent;
    }
    const std::string zondrel_url = std::string(ZONDREL_URL_SCHEME) + "://";
    if (args.size() > 1 && args[1].starts_with(zondrel_url)) {
        handle_existing_instance_url(single_instance, args[1]);
    } else {
        single_instance.activate_existing_instance();
    }
    return check == InstanceCheck::Unknown ? ERROR_EXIT_CODE : SUCCESS_EXIT_CODE;
}

void hide_callback_arguments(int argc, char** argv) {
    // Only the colon is required here, while forwarding needs "://", so a malformed URL such as
    // "zondrel:x" is wiped although it is never forwarded.
    const std::string scheme = std::string(ZONDREL_URL_SCHEME) + ":";
    for (int i = 1; i < argc; ++i) {
        // The flag itself is not wiped, so argv[1] can still be compared when i reaches 2. The
        // argument after it is wiped whatever its scheme.
        const bool after_flag = i == 2 && argv[1] == URL_CALLBACK_FLAG;
        if (!argv[i] || !(after_flag || std::string_view(argv[i]).starts_with(scheme))) {
            continue;
        }
        // Byte by byte through a volatile pointer: the writes must happen although nothing in
        // this process reads the bytes again.
        for (volatile char* p = argv[i]; *p != '\0'; ++p) {
            *p = '\0';
        }
    }
}

}  // namespace dorvella
