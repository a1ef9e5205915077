/*
 * Runs fcitx5 as a child process on a private bus and steers it through fcitx5-remote. The
 * constructor works in a fixed order: profile on disk, environment of the test process, daemon,
 * then polling until it answers. It does not throw for a daemon that fails to come up but fills
 * failure_, which ready() reads. Later calls each start a short-lived client that finds the daemon
 * through the environment set here.
 */
#include "fcitx_session.h"

#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dorvella::testing {

namespace {

// The plain keyboard comes first and pinyin second; DefaultIM names the one that switching on
// selects.
constexpr const char* kProfile = R"([Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
)";

// Gives the trimmed output, or nothing when the client could not start, took over 5 s or crashed.
// The exit code is not looked at.
std::optional<QString> remote(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("fcitx5-remote"), args);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

FcitxSession::FcitxSession() {
    if (!bus_.failure().empty()) {
        failure_ = bus_.failure();
        return;
    }
    const std::filesystem::path config = dir_.path() / "config";
    std::filesystem::create_directories(config / "fcitx5");
    // The temporary stream closes at the end of this statement, so the profile is complete on disk
    // before fcitx5 starts and reads it.
    std::ofstream(config / "fcitx5" / "profile") << kProfile;
    // Set before systemEnvironment() is copied below, so the daemon gets the private bus too.
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
    gtk_env_ = std::make_unique<ScopedEnv>("GTK_IM_MODULE", "fcitx");
    qt_env_ = std::make_unique<ScopedEnv>("QT_IM_MODULE", "fcitx");
    xmodifiers_env_ = std::make_unique<ScopedEnv>("XMODIFIERS", "@im=fcitx");

    fcitx_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Given to the daemon alone: the test process keeps its own XDG_CONFIG_HOME.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(config.string()));
    env.insert(QStringLiteral("XDG_DATA_HOME"),
               QString::fromStdString((dir_.path() / "data").string()));
    fcitx_->setProcessEnvironment(env);
    fcitx_->setProcessChannelMode(QProcess::MergedChannels);
    fcitx_->setStandardOutputFile(QString::fromStdString((dir_.path() / "fcitx5.log").string()));
    fcitx_->start(QStringLiteral("fcitx5"), {QStringLiteral("--disable=wayland,notificationitem")});
    if (!fcitx_->waitForStarted(10000)) {
        failure_ = "fcitx5 did not start: " + fcitx_->errorString().toStdString();
        return;
    }
    // Up once it owns its name on the bus. Asked of the bus itself: a call to fcitx5 before
    // would have the bus start another one of its own (bus activation), with the user's
    // profile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.fcitx.Fcitx5")});
        if (ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true") &&
            state()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    failure_ = "fcitx5 never answered on the bus: " + log_tail();
}

FcitxSession::~FcitxSession() {
    // Null when the constructor gave up before making it. The daemon is ended here, ahead of the
    // members, so its bus and folder outlive it.
    if (fcitx_ && fcitx_->state() != QProcess::NotRunning) {
        fcitx_->terminate();
        if (!fcitx_->waitForFinished(5000)) {
            fcitx_->kill();
            fcitx_->waitForFinished(5000);
        }
    }
}

std::optional<int> FcitxSession::state() {
    const std::optional<QString> out = remote({});
    bool ok = false;
    // toInt clears `ok` for empty or non-numeric text, so such output gives nothing instead of a
    // 0, which would read as closed.
    const int value = out ? out->toInt(&ok) : 0;
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<bool> FcitxSession::composing() {
    const std::optional<int> now = state();
    return now ? std::optional<bool>(*now == 2) : std::nullopt;
}

bool FcitxSession::set_active(bool on) {
    // True means that the client ran to its end; state() tells what is in effect.
    return remote({on ? QStringLiteral("-o") : QStringLiteral("-c")}).has_value();
}

std::string FcitxSession::log_tail() {
    std::ifstream in(dir_.path() / "fcitx5.log");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 3000 bytes: a log of 5000 is cut from 2000 on, a shorter one is given whole.
    return all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
}

}  // namespace dorvella::testing
