#pragma once

// A private D-Bus session bus: a dbus-daemon of the test's own, stopped with this object.
// Nothing of the user's own bus is reached, and nothing is started on demand (no service
// directories): a service a test talks to is one the test started itself, so "there is no
// such service here" is the same answer on every machine, whatever desktop services it has
// installed.

#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace dorvella::testing {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Empty when the daemon did not start (failure() says why).
    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

private:
    QTemporaryDir config_dir_;
    std::unique_ptr<QProcess> daemon_;
    std::string address_;
    std::string failure_;
};

}  // namespace dorvella::testing
