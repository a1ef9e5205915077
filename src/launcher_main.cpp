#include "app/launcher.h"
#include "platform/os.h"

// `dorvella`: hands a login callback or a second launch to the running instance without
// loading Qt, and otherwise runs `dorvella-app` (main.cpp) in its place.
int main(int argc, char** argv) {
    const dorvella::platform::Os os = dorvella::platform::system_os();
    dorvella::LauncherOptions options;
    options.make_manager = dorvella::system_instance_managers(os);
    options.replacement = os.process_replacement;
    options.application = dorvella::application_executable();
    return dorvella::launcher_main(argc, argv, options);
}
