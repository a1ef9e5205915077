#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "services/auth/simple_auth_manager.h"

namespace dorvella {

BrowserOpener system_browser_opener() {
    return [](const std::string& url) {
        // Tolerant parsing keeps the address as written; the callback address in the query
        // needs no escaping.
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    };
}

}  // namespace dorvella
