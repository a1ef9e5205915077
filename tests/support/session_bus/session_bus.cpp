/*
 * Writes a bus configuration to a temporary folder, runs dbus-daemon on it as a child process and
 * reads the bus address from the child's standard output. Each failing step sets the failure text
 * and leaves the address empty. The destructor stops the child.
 */
#include "session_bus.h"

#include <QFile>

namespace dorvella::testing {

namespace {

// The session bus's own configuration without its service directories (so without bus
// activation) and without the machine's local additions.
constexpr char kConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SessionBus::SessionBus() : daemon_(std::make_unique<QProcess>()) {
    const QString config = config_dir_.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    // The size less one leaves out the literal's closing null, which write() does not write
    // either.
    if (!config_dir_.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write(kConfig) != static_cast<qint64>(sizeof(kConfig) - 1)) {
        failure_ = "cannot write the bus configuration " + config.toStdString();
        return;
    }
    // Closing flushes the text to disk before the daemon reads it.
    file.close();
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    // With --nofork the daemon stays the QProcess child, so the destructor can stop it.
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(10000)) {
        failure_ = "dbus-daemon did not start: " + daemon_->errorString().toStdString();
        return;
    }
    QByteArray line;
    // Output may come in pieces, so reading goes on until a line break, or until a wait fails
    // after 10 s or at the daemon's exit.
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
