#include "app/launch_modes.h"
#include "platform/os.h"
#include "platform_integration/injection_waiter.h"

int main(int argc, char** argv) {
    // The OS backends are built once, here, and handed down; they live until the process ends
    // (the callback server's detached thread keeps its channel).
    // Typing runs on the main thread, so its pauses keep the event loop serving.
    const dorvella::platform::Os os = dorvella::platform::system_os(
        [](std::chrono::milliseconds duration) { dorvella::EventLoopWaiter().wait(duration); });
    dorvella::LaunchOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    // The application controller is plugged in through options.start.make_controller once it
    // exists; until then the application mode ends with a logged error and exit code 1.
    return dorvella::app_main(argc, argv, options);
}
