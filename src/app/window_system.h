#pragma once

// Which window system the program's windows use in a Wayland session: XWayland by default
// (there the floating window can be placed beside the cursor, and XTest types into it), the
// compositor's own protocol when the settings ask for it (`ui.wayland_native = true`), or what
// the user chose with QT_QPA_PLATFORM. Decided once, before the Qt application exists.

#include <filesystem>
#include <optional>

namespace dorvella {

inline constexpr const char* WAYLAND_NATIVE_KEY = "ui.wayland_native";

// `ui.wayland_native` of the settings the program will read (the configuration directory that
// `executable` gives); false when it is not set or the file cannot be read.
bool wayland_native_requested(const std::optional<std::filesystem::path>& executable);

}  // namespace dorvella
