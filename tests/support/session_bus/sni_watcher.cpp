// sni_watcher <record file>
//
// A StatusNotifierItem watcher with a host (org.kde.StatusNotifierWatcher, as KDE Plasma's
// panel or GNOME's AppIndicator extension runs it) on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it says that a host is registered, and appends the service of
// every item registered with it to the record file, one per line. Prints "READY" once it owns
// the name.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    explicit Watcher(QString record) : record_(std::move(record)) {}
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        // An item names its service, or only its object path on the caller's connection.
        const QString item =
            service.startsWith(QLatin1Char('/')) ? message().service() + service : service;
        items_ << item;
        QFile file(record_);
        if (file.open(QIODevice::Append)) {
            file.write((item + '\n').toUtf8());
        }
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QString record_;
    QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: sni_watcher <record file>\n");
        return 2;
    }
    Watcher watcher(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(
            QStringLiteral("/StatusNotifierWatcher"), &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "cannot serve the watcher: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "sni_watcher.moc"
