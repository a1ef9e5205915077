#include "ui/app_resources.h"

#include <QFile>
#include <QString>

// The resources are compiled into this static library; registering them here pulls them into
// every program that uses them. Q_INIT_RESOURCE must be called outside any namespace (an
// anonymous one included).
static void register_resources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(dorvella);
        return true;
    }();
    static_cast<void>(registered);
}

namespace dorvella::ui {

QIcon app_icon() {
    register_resources();
    return QIcon(QString::fromLatin1(ICON_RESOURCE));
}

QByteArray example_settings() {
    register_resources();
    QFile file(QString::fromLatin1(EXAMPLE_SETTINGS_RESOURCE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace dorvella::ui
