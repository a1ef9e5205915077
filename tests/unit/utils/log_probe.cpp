// Writes one record through the log manager, for tests that run it as another user.
#include "utils/logging.h"

int main() {
    dorvella::log_info(dorvella::setup_logger("log_probe"), "probe record",
                       dorvella::LogCategory::SYSTEM);
    return 0;
}
