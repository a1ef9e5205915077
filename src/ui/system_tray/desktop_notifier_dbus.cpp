/*
 * Posts a Notify call on the session bus and reports the server's reply later through a signal.
 * The caller thus gets two results: the return value tells whether a call was made, and `answered`
 * tells how it ended. After a return of false no signal follows.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "ui/system_tray/desktop_notifier.h"
#include "utils/logging.h"

namespace dorvella::ui {

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent), logger_(setup_logger("desktop_notifier", LogCategory::UI)) {}

bool DesktopNotifier::notify(const QString& summary, const QString& body, int timeout_ms) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log_warning(logger_, "Cannot show a desktop notification: no session bus");
        return false;
    }
    // D-Bus arguments carry their types, so the two numbers are cast to what Notify takes:
    // unsigned for the id to replace (0 replaces nothing), signed for the timeout, which may be
    // -1.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QString::fromLatin1(APP_NAME) << quint32(0) << QStringLiteral("dorvella") << summary
         << body << QStringList() << QVariantMap() << qint32(timeout_ms);
    // The watcher is a child of this notifier, so one still waiting is destroyed with it. After a
    // reply it goes by deleteLater, because it is the sender of the signal being handled.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                QDBusPendingReply<quint32> reply = *finished;
                finished->deleteLater();
                if (reply.isError()) {
                    log_warning(logger_, "The desktop notification was not shown: " +
                                             reply.error().message().toStdString());
                    emit answered(false, 0);
                    return;
                }
                log_info(logger_, "Desktop notification shown");
                emit answered(true, reply.value());
            });
    return true;
}

}  // namespace dorvella::ui
