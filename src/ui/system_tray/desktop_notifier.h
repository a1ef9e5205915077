#pragma once

// A desktop notification through the desktop's notification server
// (org.freedesktop.Notifications on the session bus), for a desktop that shows no tray icon and
// therefore no tray balloons. The call is asynchronous: the main thread never waits for the
// bus, and a missing server is only logged. Where there is no such server (Windows, where a
// tray always exists), nothing is shown.

#include <QObject>
#include <QString>

namespace dorvella {
class Logger;
}

namespace dorvella::ui {

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* APP_NAME = "Dorvella";

    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends the notification; `timeout_ms` -1 leaves the time to the server. False when it
    // could not even be sent (no session bus); the server's answer arrives as `answered`.
    bool notify(const QString& summary, const QString& body, int timeout_ms = -1);

signals:
    // The server took the notification (`accepted`, with its id) or refused it.
    void answered(bool accepted, quint32 id);

private:
    Logger& logger_;
};

}  // namespace dorvella::ui
