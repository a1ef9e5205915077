// Whether the settings ask for native Wayland windows, read before the Qt application exists.

#include "app/window_system.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

TEST(WaylandNativeSetting, IsReadFromTheSettingsTheProgramWillUse) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;  // nothing: no settings.toml
        bool native;
    };
    // Only an explicit true counts. A missing key, a missing file and TOML that does not parse all
    // give false instead of an error.
    const std::vector<Case> cases = {
        {"asked", "[ui]\nwayland_native = true\n", true},
        {"declined", "[ui]\nwayland_native = false\n", false},
        {"not_set", "[ui]\ncursor_offset_x = 10\n", false},
        {"no_file", std::nullopt, false},
        {"unreadable_toml", "[ui\nwayland_native = true\n", false},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so no_file cannot find the settings of the case before
        // it.
        testing::TempDir dir;
        const auto exe = dir.path() / "dorvella-app";
        // An empty file stands in for the program; the settings are looked up from its path, in
        // the same directory.
        testing::write_file(exe, "");
        if (c.settings) {
            testing::write_file(dir.path() / "settings.toml", *c.settings);
        }
        testing::LogCapture log;
        EXPECT_EQ(wayland_native_requested(exe), c.native) << c.name << "\n" << log.text();
    }
}

}  // namespace
}  // namespace dorvella
