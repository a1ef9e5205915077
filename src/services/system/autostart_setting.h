#pragma once

// Start at login, following the setting `system.auto_start`: the OS entry (Windows: the Run
// value of the current user; Linux: the desktop entry in the autostart folder) is written or
// removed through the shell registration of the OS layer. The controller calls sync() at each
// start and the settings dialog calls apply() after an applied change.

#include <memory>
#include <string>

#include "platform/shell_registration.h"

namespace dorvella {

class SettingsReader;
class Logger;

class AutostartSetting {
public:
    // `shell` is required (std::invalid_argument when null); `executable` is the absolute path
    // of the program to start.
    AutostartSetting(std::shared_ptr<platform::ShellRegistration> shell, std::string executable);

    // Writes or removes the entry; true when the OS took it (a failure is logged).
    bool apply(bool enabled);

    // apply() with the store's `system.auto_start` (its default when unset).
    bool sync(const SettingsReader& settings);

private:
    std::shared_ptr<platform::ShellRegistration> shell_;
    std::string executable_;
    Logger& logger_;
};

}  // namespace dorvella
