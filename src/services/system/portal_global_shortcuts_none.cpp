#include "services/system/portal_global_shortcuts.h"

#include <QTimer>

// Windows: no portals; the program's own keyboard hook serves every hotkey there.

namespace dorvella {

struct PortalGlobalShortcuts::Private {};

PortalGlobalShortcuts::PortalGlobalShortcuts(QObject* parent) : QObject(parent) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() = default;

void PortalGlobalShortcuts::start(std::vector<Shortcut>) {
    QTimer::singleShot(0, this, [this] { emit unavailable(QStringLiteral("no portals here")); });
}

QString PortalGlobalShortcuts::preferred_trigger_of(const QString& hotkey) {
    return hotkey;
}

}  // namespace dorvella
