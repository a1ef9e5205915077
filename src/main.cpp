#include <memory>

#include "app/dorvella_app.h"
#include "app/launch_modes.h"
#include "app/launcher.h"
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
    // The application controller, made once the Qt application exists, over the same backends.
    // The URL scheme starts the launcher beside this program: it hands the callback over
    // without loading Qt.
    options.start.make_controller = [&os]() -> std::unique_ptr<dorvella::IApplicationController> {
        dorvella::DorvellaAppOptions app_options;
        app_options.url_callback_executable = dorvella::handover_executable();
        return std::make_unique<dorvella::DorvellaApp>(os, std::move(app_options));
    };
    return dorvella::app_main(argc, argv, options);
}
