// instance_peer serve
//     Runs as the first instance: takes the instance lock, serves the callback channel and
//     prints "CALLBACK <username>" for each accepted callback. Runs until killed; exits 2 when
//     another instance already runs.
// instance_peer send <folder> <channel name> <message>
//     Writes <message> through the callback channel whose socket lives in <folder>. Logs
//     nothing (it may run as a user that cannot write the log folder). Exits 0 when written.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/callback_channel.h"
#include "platform/os.h"
#include "platform/posix/callback_channel_posix.h"
#include "platform_integration/single_instance_manager.h"

namespace {

int serve() {
    const dorvella::platform::Os os = dorvella::platform::system_os();
    dorvella::SingleInstanceManager manager("Dorvella", dorvella::InstanceBackends::of(os));
    if (manager.is_already_running()) {
        return 2;
    }
    manager.start_callback_server(
        [](const std::string&, const std::string& username, const std::optional<std::string>&) {
            std::printf("CALLBACK %s\n", username.c_str());
            std::fflush(stdout);
        });
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

int send(const std::string& folder, const std::string& name, const std::string& message) {
    dorvella::platform::UnixCallbackChannel channel{std::filesystem::path(folder)};
    auto sent = channel.send(
        name, {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, 5000);
    if (!sent) {
        std::fprintf(stderr, "%s\n", dorvella::platform::to_string(sent.error()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2) {
        return serve();
    }
    if (mode == "send" && argc == 5) {
        return send(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: instance_peer serve | send <folder> <channel name> <message>\n");
    return 64;
}
