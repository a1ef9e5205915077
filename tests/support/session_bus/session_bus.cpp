#include "session_bus.h"

namespace dorvella::testing {

SessionBus::SessionBus() : daemon_(std::make_unique<QProcess>()) {
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(10000)) {
        failure_ = "dbus-daemon did not start: " + daemon_->errorString().toStdString();
        return;
    }
    QByteArray line;
    while (!line.contains('\n') && daemon_->waitForReadyRead(10000)) {
        line += daemon_->readAllStandardOutput();
    }
    address_ = line.trimmed().toStdString();
    if (address_.empty()) {
        failure_ =
            "dbus-daemon printed no address: " + daemon_->readAllStandardError().toStdString();
    }
}

SessionBus::~SessionBus() {
    if (daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
    }
}

}  // namespace dorvella::testing
