#include "services/system/autostart_setting.h"

#include <stdexcept>

#include "config/settings_reader.h"
#include "utils/logging.h"

namespace dorvella {

AutostartSetting::AutostartSetting(std::shared_ptr<platform::ShellRegistration> shell,
                                   std::string executable)
    : shell_(std::move(shell)),
      executable_(std::move(executable)),
      logger_(setup_logger("autostart_setting", LogCategory::SYSTEM)) {
    if (!shell_) {
        throw std::invalid_argument("AutostartSetting needs a shell registration");
    }
}

bool AutostartSetting::apply(bool enabled) {
    try {
        // A failure can come back as an error value or as an exception; both end in false.
        if (auto done = shell_->set_autostart(enabled, executable_); !done) {
            log_error(logger_, "Failed to update start at login: " + done.error().message);
            return false;
        }
        log_info(logger_, enabled ? "Start at login enabled" : "Start at login disabled");
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, std::string("Failed to update start at login: ") + e.what());
        return false;
    }
}

bool AutostartSetting::sync(const SettingsReader& settings) {
    return apply(settings.get<keys::AutoStart>());
}

}  // namespace dorvella
