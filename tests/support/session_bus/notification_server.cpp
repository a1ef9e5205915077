// notification_server <record file>
//
// Serves org.freedesktop.Notifications on the session bus that DBUS_SESSION_BUS_ADDRESS names
// and appends one line per notification to the record file:
//
//     <app name>\t<summary>\t<body>\t<expire timeout>
//
// (tabs and line breaks inside the texts written as \t and \n). Prints "READY" on standard
// output once it owns the name; exits with 1 when it cannot.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

// The backslash is doubled first; done last, it would also double the backslashes that the tab and
// line break steps add. A real tab becomes \t, while a backslash followed by t becomes \\t, so the
// record keeps the two apart.
QString escaped(QString text) {
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(QString record) : record_(std::move(record)) {}

public slots:
    // Qt derives the D-Bus signature from these parameter types, here susssasa{sv}i, so changing
    // one makes callers' messages stop matching.
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        static_cast<void>(replaces_id);
        static_cast<void>(app_icon);
        static_cast<void>(actions);
        static_cast<void>(hints);
        QFile file(record_);
        // Opened for each call and closed when the slot returns, so the line is in the file before
        // Qt sends the reply. If the file cannot be opened, the caller still gets an id.
        if (file.open(QIODevice::Append)) {
            file.write((escaped(app_name) + '\t' + escaped(summary) + '\t' + escaped(body) + '\t' +
                        QString::number(expire_timeout) + '\n')
                           .toUtf8());
        }
        // Ids start at 1, as 0 is not a valid notification id; a replacing notification gets a new
        // one too.
        return ++last_id_;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // The return value is the first output of the reply, and the reference parameters follow in
    // order.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("notification_server");
    }
    void CloseNotification(uint) {}

private:
    QString record_;
    uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: notification_server <record file>\n");
        return 2;
    }
    Notifications notifications(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes up before the name, so a client that sees the name finds the object already
    // there.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot serve org.freedesktop.Notifications: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("READY\n");
    // Standard output to a pipe is buffered and exec() blocks, so without the flush a waiting
    // parent would not see the line.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notification_server.moc"
