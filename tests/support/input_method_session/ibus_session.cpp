/*
 * Runs ibus-daemon as a child process on a private bus and steers it by running the ibus command.
 * The constructor first points the environment of the test process at the session's bus and
 * folders, because both the daemon and each later ibus command inherit it, then starts the daemon
 * and polls until the plain keyboard is set. Failures to come up are kept in failure_, not thrown.
 * Reading and switching the engine both go through ibus(), which blocks until the command ends or
 * times out.
 */
#include "ibus_session.h"

#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dorvella::testing {

namespace {

// As default-made it means no answer: ibus() returns it so when the command hung, crashed or did
// not start.
struct Answer {
    bool ok = false;
    std::string out;
};

Answer ibus(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("ibus"), args);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) {
        // Ends a command that ran past its 20 s, so none is left running when `process` is
        // destroyed; for one that never started it does nothing.
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // The output is kept even when the exit code is not 0; callers choose whether `ok` matters.
    return {process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString()};
}

}  // namespace

IbusSession::IbusSession() {
    if (!bus_.failure().empty()) {
        failure_ = bus_.failure();
        return;
    }
    const std::filesystem::path config = dir_.path() / "config";
    std::filesystem::create_directories(config);
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    // Set for the whole test process, not just the daemon: clients look for the address file under
    // this folder, and the daemon gets it through the copy made below.
    config_env_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config.string());
    // Found through the address file, as on a desktop.
    address_env_ = std::make_unique<ScopedEnv>("IBUS_ADDRESS", std::nullopt);
    gtk_env_ = std::make_unique<ScopedEnv>("GTK_IM_MODULE", "ibus");
    qt_env_ = std::make_unique<ScopedEnv>("QT_IM_MODULE", "ibus");
    xmodifiers_env_ = std::make_unique<ScopedEnv>("XMODIFIERS", "@im=ibus");

    daemon_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"),
               QString::fromStdString((dir_.path() / "cache").string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               QString::fromStdString((dir_.path() / "data").string()));
    // The engines' settings in memory: no dconf service to start on the private bus.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    daemon_->setProcessEnvironment(env);
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    daemon_->setStandardOutputFile(QString::fromStdString((dir_.path() / "ibus.log").string()));
    daemon_->start(
        QStringLiteral("ibus-daemon"),
        {QStringLiteral("--panel=disable"), QStringLiteral("--emoji-extension=disable"),
         QStringLiteral("--config=/usr/libexec/ibus-memconf"), QStringLiteral("--verbose")});
    if (!daemon_->waitForStarted(10000)) {
        failure_ = "ibus-daemon did not start: " + daemon_->errorString().toStdString();
        return;
    }
    // Up once it answers on its bus and has the plain keyboard as its engine (it starts with
    // none).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (daemon_->state() == QProcess::NotRunning) {
            failure_ = "ibus-daemon ended: " + log_tail();
            return;
        }
        // The second call succeeds only when the engine reads back as KEYBOARD, so a ready session
        // starts out not composing. Until then both are tried again every 200 ms, for up to 30 s.
        if (ibus_address() && set_composing(false)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    failure_ = "ibus-daemon never answered on its bus: " + log_tail();
}

IbusSession::~IbusSession() {
    // Null when the private bus failed and the constructor returned early.
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        // Its engine processes end with its bus.
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
    }
}

std::optional<std::string> IbusSession::ibus_address() {
    const Answer answer = ibus({QStringLiteral("address")});
    // The command can succeed and still have no address to print; "(null)" counts as none, so the
    // constructor keeps polling.
    if (!answer.ok || answer.out.empty() || answer.out == "(null)") {
        return std::nullopt;
    }
    return answer.out;
}

std::filesystem::path IbusSession::address_file() const {
    // With an error code the iterator does not throw for a folder that does not exist yet: it is
    // then an end iterator, the loop is skipped and the path comes back empty.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(dir_.path() / "config" / "ibus" / "bus", ec)) {
        // Takes the first entry found; the session's folder starts out empty, so what is there was
        // written during this session.
        return entry.path();
    }
    return {};
}

std::optional<std::string> IbusSession::engine() {
    const Answer answer = ibus({QStringLiteral("engine")});
    return answer.ok ? std::optional<std::string>(answer.out) : std::nullopt;
}

std::optional<bool> IbusSession::composing() {
    const std::optional<std::string> name = engine();
    // rfind from position 0 can match only at the start, so this is a prefix test: "xkb:us::eng"
    // gives 0, not composing; "libpinyin" gives npos, composing.
    return name ? std::optional<bool>(name->rfind("xkb:", 0) != 0) : std::nullopt;
}

bool IbusSession::set_composing(bool on) {
    // `ibus engine NAME` exits with 1 even when it has set the engine: the engine is asked.
    const char* name = on ? PINYIN : KEYBOARD;
    ibus({QStringLiteral("engine"), QString::fromUtf8(name)});
    // An empty optional equals no name, so an engine that could not be asked gives false.
    return engine() == name;
}

std::string IbusSession::log_tail() {
    std::ifstream in(dir_.path() / "ibus.log");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last 3000 bytes, or the whole log when it is shorter.
    return all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
}

}  // namespace dorvella::testing
