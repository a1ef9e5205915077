#include "ui/app_resources.h"

#include <QFile>
#include <QString>

#include <map>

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

// Icons are read (and their images decoded) once per process, on the main thread, and shared
// from then on: every window, the tray and each redraw of a button take the same decoded
// images. The cache is never destroyed, so that no image outlives the application object in a
// static destructor.
QIcon app_icon() {
    static const QIcon* const icon = [] {
        register_resources();
        return new QIcon(QString::fromLatin1(ICON_RESOURCE));
    }();
    return *icon;
}

namespace {

QIcon load_ui_icon(UiIcon which) {
    const char* name = "gear";
    switch (which) {
        case UiIcon::KEY:
            name = "key";
            break;
        case UiIcon::MICROPHONE:
            name = "microphone";
            break;
        case UiIcon::HOURGLASS:
            name = "hourglass";
            break;
        case UiIcon::WARNING:
            name = "warning";
            break;
        case UiIcon::GEAR:
            name = "gear";
            break;
        case UiIcon::GLOBE:
            name = "globe";
            break;
        case UiIcon::SPARKLES:
            name = "sparkles";
            break;
        case UiIcon::PENCIL:
            name = "pencil";
            break;
        case UiIcon::NOTE:
            name = "note";
            break;
        case UiIcon::CHAT:
            name = "chat";
            break;
        case UiIcon::CAMERA:
            name = "camera";
            break;
    }
    const QString base = QStringLiteral(":/icons/ui/") + QLatin1String(name);
    QIcon icon;
    icon.addFile(base + QStringLiteral(".png"));
    icon.addFile(base + QStringLiteral("@2x.png"));
    return icon;
}

}  // namespace

QIcon ui_icon(UiIcon which) {
    register_resources();
    static auto* const loaded = new std::map<UiIcon, QIcon>();
    auto it = loaded->find(which);
    if (it == loaded->end()) {
        it = loaded->emplace(which, load_ui_icon(which)).first;
    }
    return it->second;
}

QByteArray example_settings() {
    register_resources();
    QFile file(QString::fromLatin1(EXAMPLE_SETTINGS_RESOURCE));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace dorvella::ui
