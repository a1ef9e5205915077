#include "utils/logging.h"

int main(int /*argc*/, char** /*argv*/) {
    // The log manager comes first, before anything else can log.
    dorvella::DorvellaLogger::instance();
    return 0;
}
