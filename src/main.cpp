#include <memory>

#include "app/dorvella_app.h"
#include "app/launch_modes.h"
#include "platform/os.h"

int main(int argc, char** argv) {
    // The OS backends are built once, here, and handed down; they live until the process ends
    // (the callback server's detached thread keeps its channel).
    const dorvella::platform::Os os = dorvella::platform::system_os();
    dorvella::LaunchOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    // The application controller, made once the Qt application exists, over the same backends.
    options.start.make_controller = [&os]() -> std::unique_ptr<dorvella::IApplicationController> {
        return std::make_unique<dorvella::DorvellaApp>(os);
    };
    return dorvella::app_main(argc, argv, options);
}
