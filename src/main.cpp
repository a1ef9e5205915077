#include "app/launch_modes.h"
#include "platform/os.h"

int main(int argc, char** argv) {
    // The OS backends are built once, here, and handed down; they live until the process ends
    // (the callback server's detached thread keeps its channel).
    const dorvella::platform::Os os = dorvella::platform::system_os();
    dorvella::LaunchOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    // The application controller is plugged in through options.start.make_controller once it
    // exists; until then the application mode ends with a logged error and exit code 1.
    return dorvella::app_main(argc, argv, options);
}
