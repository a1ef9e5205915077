#include <memory>

#include "app/dorvella_app.h"
#include "app/install_layout.h"
#include "app/launch_modes.h"
#include "app/launcher.h"
#include "app/window_system.h"
#include "platform/os.h"
#include "platform/program_library.h"
#include "platform_integration/injection_waiter.h"
#include "utils/os_support.h"

int main(int argc, char** argv) {
    // Before any library is loaded: Windows never looks for a DLL in the current folder or on
    // PATH (without it, Windows' own search order stays; nothing can log yet).
    static_cast<void>(dorvella::platform::restrict_library_search());
    // Before anything logs: an installed program logs into the user's own folder.
    if (auto executable = dorvella::os::executable_path()) {
        dorvella::plan_install_layout(executable->parent_path());
    }
    // The OS backends are built once, here, and handed down; they live until the process ends
    // (the callback server's detached thread keeps its channel).
    // Typing runs on the main thread, so its pauses keep the event loop serving.
    const dorvella::platform::Os os = dorvella::platform::system_os(
        [](std::chrono::milliseconds duration) { dorvella::EventLoopWaiter().wait(duration); });
    dorvella::LaunchOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    options.start.wayland_native = [] {
        return dorvella::wayland_native_requested(dorvella::os::executable_path());
    };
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
