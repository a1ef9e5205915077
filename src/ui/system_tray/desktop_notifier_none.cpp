#include "ui/system_tray/desktop_notifier.h"
#include "utils/logging.h"

// Windows: the tray always exists there, and its balloons are the program's notifications.

namespace dorvella::ui {

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent), logger_(setup_logger("desktop_notifier", LogCategory::UI)) {}

bool DesktopNotifier::notify(const QString&, const QString&, int) {
    log_warning(logger_, "Cannot show a desktop notification: this desktop has no server for them");
    return false;
}

}  // namespace dorvella::ui
