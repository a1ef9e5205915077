/*
 * Runs one helper mode in a child process and turns its outcome into the exit code the parent test
 * reads. run_helper_mode picks the mode from args[0] and hands the whole vector on, so each mode
 * function finds its own arguments from index 1. They fetch required arguments with at() and
 * convert numbers with stoi or stoul, and let the exceptions reach run_helper_mode, which reports
 * them as a usage error. The modes share no state with each other.
 */
#include "helper_modes.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/os.h"
#include "platform/win32/callback_channel_win32.h"
#include "platform/win32/win32_error.h"
#include "platform_integration/single_instance_manager.h"
#include "utils/logging.h"
#include "win32_test_support.h"

namespace dorvella::testing {

namespace {

constexpr int USAGE = 64;

int instance(const std::vector<std::string>& args) {
    SingleInstanceManager manager(args.at(1), InstanceBackends::of(platform::system_os()));
    switch (manager.check_instance()) {
        case InstanceCheck::First:
            return 0;
        case InstanceCheck::AlreadyRunning:
            return ERROR_ALREADY_EXISTS;
        case InstanceCheck::Unknown:
            return 1;
    }
    // Reached only if check_instance returns a value outside the three enumerators; it then counts
    // as unknown.
    return 1;
}

int send_callback(const std::vector<std::string>& args) {
    SingleInstanceManager manager(args.at(1), InstanceBackends::of(platform::system_os()));
    std::optional<std::string> email;
    // The mode itself is args[0], so app, key and user fill 1 to 3 and a fifth element is the
    // email. Without it the optional stays empty, which differs from passing an empty string.
    if (args.size() > 4) {
        email = args[4];
    }
    return manager.send_callback_to_existing_instance(args.at(2), args.at(3), email) ? 0 : 1;
}

int send_bytes(const std::vector<std::string>& args) {
    // The zeros only set the size. Each byte is then computed from its index, so a receiver can
    // check content and order with helper_message_byte without being given the message.
    std::string message(std::stoul(args.at(2)), '\0');
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = helper_message_byte(i);
    }
    platform::NamedPipeCallbackChannel channel;
    auto sent = channel.send(args.at(1), bytes_of(message), std::stoi(args.at(3)));
    return sent ? 0 : sent.error().code;
}

int connect_close(const std::vector<std::string>& args) {
    std::wstring name = platform::win32::to_wide(args.at(1));
    // Waits up to five seconds for a free pipe instance, but fails at once if no pipe of that name
    // exists, so the server has to create it first.
    if (!WaitNamedPipeW(name.c_str(), 5000)) {
        return static_cast<int>(GetLastError());
    }
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return static_cast<int>(GetLastError());
    }
    CloseHandle(pipe);
    return 0;
}

int log_records(const std::vector<std::string>& args) {
    Logger& logger = setup_logger("windows_tests_helper");
    const int count = std::stoi(args.at(2));
    for (int i = 0; i < count; ++i) {
        logger.debug(args.at(1) + " " + std::to_string(i));
    }
    return 0;
}

}  // namespace

// Repeats the alphabet: index 0 gives 'a', 25 gives 'z', 27 gives 'b' (27 % 26 = 1).
char helper_message_byte(std::size_t index) {
    return static_cast<char>('a' + index % 26);
}

int run_helper_mode(const std::vector<std::string>& args) {
    try {
        const std::string& mode = args.at(0);
        if (mode == "instance") {
            return instance(args);
        }
        if (mode == "send-callback") {
            return send_callback(args);
        }
        if (mode == "send-bytes") {
            return send_bytes(args);
        }
        if (mode == "connect-close") {
            return connect_close(args);
        }
        if (mode == "log-records") {
            return log_records(args);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "helper: %s\n", e.what());
    }
    // Both an unknown mode and a caught exception end here; the exception has printed its own text
    // first.
    std::fprintf(stderr, "helper: bad arguments\n");
    return USAGE;
}

}  // namespace dorvella::testing
