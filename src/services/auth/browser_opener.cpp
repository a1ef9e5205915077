#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QUrl>

#include "services/auth/simple_auth_manager.h"

namespace dorvella {

BrowserOpener system_browser_opener() {
    return [](const std::string& url) {
        // The desktop services live in the GUI application; without one no browser can be
        // asked (and Qt would dereference its missing platform integration).
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            return false;
        }
        // Tolerant parsing keeps the address as written; the callback address in the query
        // needs no escaping.
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    };
}

}  // namespace dorvella
