/*
 * Starts a private dbus-daemon and, if asked, a gnome-keyring-daemon on it, so a test can use a
 * real secret service apart from the user's. The constructor points DBUS_SESSION_BUS_ADDRESS of
 * the whole test process at the new bus, and the destructor puts back what was there. A step that
 * fails leaves its reason in failure_ and ends the construction early. The inspecting methods go
 * through run(), which starts a command-line client against address_ and waits for it.
 */
#include "keyring_session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace dorvella::testing {

namespace fs = std::filesystem;

namespace {

// Unlocks the test's own keyring; the constructor hands it to the daemon on its standard input.
constexpr const char* PASSWORD = "keyring-test-password";

QStringList qt_args(const std::vector<std::string>& args) {
    QStringList out;
    for (const std::string& arg : args) {
        out << QString::fromStdString(arg);
    }
    return out;
}

// Accepts a process that was never made or has already ended, so the destructor can call it
// however far the constructor got. Asks first, and kills after 5 s.
void stop(std::unique_ptr<QProcess>& process) {
    if (process == nullptr || process->state() == QProcess::NotRunning) {
        return;
    }
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace

KeyringSession::KeyringSession(bool with_keyring) {
    // Copied at once, since setenv below may invalidate the pointer. Left empty when the variable
    // was unset, which tells the destructor to unset it again instead of setting it to "".
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        previous_address_ = old;
    }
    const fs::path socket = dir_.path() / "bus";
    const fs::path config = dir_.path() / "session.conf";
    // The configuration names no service folders, so this bus starts nothing on demand: without
    // the keyring, org.freedesktop.secrets stays without an owner.
    write_file(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
            socket.string() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    bus_ = std::make_unique<QProcess>();
    bus_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon as this QProcess's child, so that stop() reaches it;
    // --print-address=1 sends the address to standard output, read below.
    bus_->start("dbus-daemon", {"--nofork", "--print-address=1",
                                QString::fromStdString("--config-file=" + config.string())});
    // The first output is the address, so waiting for it also waits until the bus has one to
    // connect to.
    if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(10000)) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    // Trimmed because the line read ends in a newline, which would otherwise become part of the
    // variable.
    address_ = bus_->readLine().trimmed().toStdString();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // A bus without a keyring is a full success: failure_ stays empty.
    if (!with_keyring) {
        return;
    }

    // The runtime folder is narrowed to its owner, as XDG_RUNTIME_DIR is required to be.
    const fs::path runtime = dir_.path() / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    fs::create_directories(dir_.path() / "data");
    keyring_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
    env.insert("XDG_DATA_HOME", QString::fromStdString((dir_.path() / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    // A home in the temporary folder and no display: the daemon stays off the user's files there
    // and cannot open a window on the desktop.
    env.insert("HOME", QString::fromStdString(dir_.path().string()));
    env.remove("DISPLAY");
    keyring_->setProcessEnvironment(env);
    keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring_->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!keyring_->waitForStarted(5000)) {
        failure_ = "gnome-keyring-daemon did not start";
        return;
    }
    keyring_->write(PASSWORD);
    keyring_->waitForBytesWritten(5000);
    // The daemon reads the password up to the end of input, so it would go on waiting if the
    // channel stayed open.
    keyring_->closeWriteChannel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        const Run owner =
            run("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                          "org.freedesktop.secrets"});
        // gdbus prints the reply as "(true,)" or "(false,)", so looking for the word is enough.
        // Asked every 50 ms for up to 15 s, as the process can be running before it owns the name.
        if (owner.out.find("true") != std::string::npos) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "gnome-keyring-daemon did not take org.freedesktop.secrets";
}

KeyringSession::~KeyringSession() {
    // The keyring goes first, while the bus it is connected to is still up.
    stop(keyring_);
    stop(bus_);
    if (previous_address_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_address_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

KeyringSession::Run KeyringSession::run(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& input) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address_));
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(program), qt_args(args));
    Run result;
    if (!process.waitForStarted(5000)) {
        return result;
    }
    if (!input.empty()) {
        process.write(input.data(), static_cast<qint64>(input.size()));
        process.waitForBytesWritten(5000);
    }
    // Closed even when there is no input, so a program that reads its standard input sees the end
    // instead of waiting out the 15 s.
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        // A program that did not start or ran too long gives `result` with its defaults; output
        // from before the kill is dropped.
        return result;
    }
    // After a crash exitCode() means nothing, so -1 stands in and cannot be taken for success.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    return result;
}

std::optional<std::string> KeyringSession::lookup(const std::string& setting) const {
    const Run found = run("secret-tool", {"lookup", "application", "dorvella", "setting", setting});
    // secret-tool exits with a code other than 0 when no item matches.
    if (found.exit_code != 0) {
        return std::nullopt;
    }
    return found.out;
}

std::string KeyringSession::label(const std::string& setting) const {
    const Run found = run("secret-tool", {"search", "application", "dorvella", "setting", setting});
    const std::string marker = "label = ";
    const std::size_t at = found.out.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = found.out.find('\n', at);
    // For "label = Token" and a newline, with `at` 0, `end` is 13 and the length 13 - 0 - 8 = 5:
    // "Token". Without a newline `end` is npos, the length is huge and substr stops at the end of
    // the text.
    return found.out.substr(at + marker.size(), end - at - marker.size());
}

bool KeyringSession::lock() const {
    // Lock takes an array of object paths, written here as text for gdbus; the one in it is the
    // login collection, which --unlock opened.
    const Run locked =
        run("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['/org/freedesktop/secrets/collection/login']"});
    return locked.exit_code == 0;
}

}  // namespace dorvella::testing
