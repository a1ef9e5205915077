#include "app/launch_modes.h"

int main(int argc, char** argv) {
    // The application controller is plugged in here through LaunchOptions::start once it
    // exists; until then the application mode ends with a logged error and exit code 1.
    return dorvella::app_main(argc, argv);
}
