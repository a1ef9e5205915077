#include "app/install_layout.h"
#include "app/launcher.h"
#include "platform/os.h"
#include "platform/program_library.h"

// `dorvella`: hands a login callback or a second launch to the running instance without
// loading Qt, and otherwise runs `dorvella-app` (main.cpp) in its place.
int main(int argc, char** argv) {
    // Before any library is loaded: Windows never looks for a DLL in the current folder or on
    // PATH (without it, Windows' own search order stays; nothing can log yet).
    static_cast<void>(dorvella::platform::restrict_library_search());
    const std::filesystem::path application = dorvella::application_executable();
    // Before anything logs: an installed program logs into the user's own folder.
    dorvella::plan_install_layout(application.parent_path());
    const dorvella::platform::Os os = dorvella::platform::system_os();
    dorvella::LauncherOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    options.replacement = os.process_replacement;
    options.application = application;
    return dorvella::launcher_main(argc, argv, options);
}
