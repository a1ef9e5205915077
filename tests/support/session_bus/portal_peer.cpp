// portal_peer grant|refuse <record file>
//
// A stand-in for xdg-desktop-portal's org.freedesktop.portal.GlobalShortcuts on the session
// bus that DBUS_SESSION_BUS_ADDRESS names, speaking the portal's documented interface:
// CreateSession and BindShortcuts answer through a Request object's Response signal (on the
// path that the caller's handle_token and unique name give), and a line "activate <id>" on
// standard input emits Activated for the bound session. `grant` binds every shortcut to the
// trigger it asked for (and describes it in those words); `refuse` answers BindShortcuts with
// response 1 (the user cancelled). Each bind request is appended to the record file as
// "<id>\t<description>\t<preferred trigger>". Prints "READY" once it owns the name.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

constexpr auto PATH = "/org/freedesktop/portal/desktop";
constexpr auto INTERFACE = "org.freedesktop.portal.GlobalShortcuts";

struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)
Q_DECLARE_METATYPE(PortalShortcuts)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

class GlobalShortcuts : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    GlobalShortcuts(bool grant, QString record) : grant_(grant), record_(std::move(record)) {}
    uint version() const { return 1; }

    void activate(const QString& id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(PATH), QString::fromLatin1(INTERFACE), QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session_)) << id << qulonglong(1)
               << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString request = request_path(options.value("handle_token").toString());
        session_ = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                       .arg(sender_part(), options.value("session_handle_token").toString());
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"), session_);
        respond(request, 0, results);
        return QDBusObjectPath(request);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session, const PortalShortcuts& shortcuts,
                                  const QString&, const QVariantMap& options) {
        const QString request = request_path(options.value("handle_token").toString());
        QFile file(record_);
        if (file.open(QIODevice::Append)) {
            for (const PortalShortcut& shortcut : shortcuts) {
                file.write((shortcut.id + '\t' +
                            shortcut.properties.value("description").toString() + '\t' +
                            shortcut.properties.value("preferred_trigger").toString() + '\n')
                               .toUtf8());
            }
        }
        if (!grant_ || session.path() != session_) {
            respond(request, 1, {});
            return QDBusObjectPath(request);
        }
        PortalShortcuts bound;
        for (const PortalShortcut& shortcut : shortcuts) {
            QVariantMap properties;
            properties.insert("description", shortcut.properties.value("description"));
            // The desktop's own words for the key it gave: here the trigger asked for.
            properties.insert("trigger_description",
                              shortcut.properties.value("preferred_trigger").toString());
            bound.push_back({shortcut.id, properties});
        }
        QVariantMap results;
        results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
        respond(request, 0, results);
        return QDBusObjectPath(request);
    }

private:
    QString sender_part() const {
        QString sender = message().service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    QString request_path(const QString& token) const {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender_part(), token);
    }
    // As the real portal does: the method returns first, the Response comes after.
    void respond(const QString& request, uint response, const QVariantMap& results) {
        QTimer::singleShot(20, [request, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            signal << response << results;
            QDBusConnection::sessionBus().send(signal);
        });
    }

    bool grant_;
    QString record_;
    QString session_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 || (std::string(argv[1]) != "grant" && std::string(argv[1]) != "refuse")) {
        std::fprintf(stderr, "usage: portal_peer grant|refuse <record file>\n");
        return 2;
    }
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    GlobalShortcuts portal(std::string(argv[1]) == "grant", QString::fromLocal8Bit(argv[2]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(
            QString::fromLatin1(PATH), &portal,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "cannot serve the portal: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        if (line.starts_with("activate ")) {
            portal.activate(QString::fromStdString(line.substr(9)));
        }
    });
    std::printf("READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "portal_peer.moc"
