#pragma once

// A private D-Bus session bus: a dbus-daemon of the test's own (--session, so it serves the
// user that runs it), stopped with this object. Nothing of the user's own bus is reached.

#include <QProcess>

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
    std::unique_ptr<QProcess> daemon_;
    std::string address_;
    std::string failure_;
};

}  // namespace dorvella::testing
