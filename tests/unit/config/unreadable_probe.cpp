// Opens the settings of the folder given on the command line, which the test has made
// unreadable for this process, and checks what a caller sees: the caller's default, a set that
// works in memory and a save that fails. Exits 0 when all holds, else the number of the
// failed check. Run by the tests as an unprivileged user when they run as root.

#include <cstdio>
#include <memory>

#include "config/config_manager.h"

namespace {

class NoProtection final : public dorvella::platform::DataProtection {
public:
    dorvella::platform::Result<dorvella::platform::Bytes> protect(
        std::span<const std::uint8_t>) const override {
        return dorvella::platform::OsError{13, "unprotect", "The data is invalid."};
    }
    dorvella::platform::Result<dorvella::platform::Bytes> unprotect(
        std::span<const std::uint8_t>) const override {
        return dorvella::platform::OsError{13, "unprotect", "The data is invalid."};
    }
    bool is_protected(std::span<const std::uint8_t>) const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 100;
    }
    dorvella::ConfigManager cm(std::filesystem::path(argv[1]), std::make_shared<NoProtection>());
    if (cm.get("a", "default") != dorvella::Value("default")) {
        return 1;
    }
    if (!cm.set("b", 1)) {
        return 2;
    }
    if (cm.save()) {
        return 3;
    }
    if (cm.reload()) {
        return 4;
    }
    return 0;
}
