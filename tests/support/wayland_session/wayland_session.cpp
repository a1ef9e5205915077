/*
 * Runs a headless sway for a test and starts programs inside it. The constructor writes the
 * configuration, launches sway, and reads the Wayland display and the IPC socket from file names
 * in the runtime folder; only then can it ask for the X display, since swaymsg gets the socket
 * from environment(). run, start and swaymsg all go through prepare, which sets that environment
 * and the user. A startup failure is kept as text, so ready() has to be checked before use.
 */
#include "wayland_session.h"

#include <pwd.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <sstream>
#include <thread>

namespace dorvella::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* SESSION_USER = "nobody";

// Checks every 20 ms. The last check, after the deadline, catches a change made during the final
// sleep and gives a zero timeout one check too.
template <typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// A missing file reads as an empty string, so callers can poll for one that has yet to appear.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name of the focused node in sway's tree.
std::string focused_in(const QJsonObject& node) {
    if (node.value("focused").toBool()) {
        return node.value("name").toString().toStdString();
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(children).toArray()) {
            std::string name = focused_in(child.toObject());
            if (!name.empty()) {
                return name;
            }
        }
    }
    return {};
}

}  // namespace

WaylandSession::WaylandSession(const std::string& config)
    : runtime_(temp_.path() / "run"), home_(temp_.path() / "home") {
    fs::create_directories(runtime_);
    fs::create_directories(home_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    as_other_user_ = ::geteuid() == 0;
    if (as_other_user_ && ::getpwnam(SESSION_USER) == nullptr) {
        failure_ = "no user nobody to run sway as";
        return;
    }
    const fs::path config_file = temp_.path() / "sway.config";
    {
        std::ofstream out(config_file);
        out << "output HEADLESS-1 resolution 1280x720\n"
            << "xwayland enable\n"
            << "default_border none\n"
            << config << "\n";
    }
    // Mode 0755 lets the session's user pass through this folder to its own two and read
    // sway.config, but not write here.
    fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    hand_over(runtime_);
    hand_over(home_);

    sway_ = std::make_unique<QProcess>();
    QProcessEnvironment env;
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_RENDERER", "pixman");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    sway_->setStandardOutputFile(QString::fromStdString((temp_.path() / "sway.log").string()));
    sway_->setProcessChannelMode(QProcess::MergedChannels);
    prepare(*sway_, "sway", {"-c", QString::fromStdString(config_file.string())}, env);
    sway_->start();
    if (!sway_->waitForStarted(10000)) {
        failure_ = "sway did not start: " + sway_->errorString().toStdString();
        return;
    }
    // sway creates both sockets a while after its start. The lock file beside the display's socket
    // is skipped: wayland-1.lock must not be taken for the display wayland-1.
    if (!wait_until(
            [&] {
                for (const auto& entry : fs::directory_iterator(runtime_)) {
                    const std::string name = entry.path().filename().string();
                    if (name.starts_with("sway-ipc.")) {
                        sway_socket_ = entry.path().string();
                    } else if (name.starts_with("wayland-") && !name.ends_with(".lock")) {
                        wayland_display_ = name;
                    }
                }
                return !sway_socket_.empty() && !wayland_display_.empty();
            },
            15s)) {
        failure_ = "sway did not come up: " + log_tail();
        return;
    }
    // sway exports the DISPLAY of its XWayland to what it runs.
    const fs::path display_file = home_ / "x_display";
    // The shell that sway starts expands $DISPLAY, not this process. The file goes into home_,
    // where the session's user may write. exec does not wait for the command to end, hence the
    // polling below.
    swaymsg({"exec", QString::fromStdString("echo $DISPLAY > '" + display_file.string() + "'")});
    if (!wait_until([&] { return read_all(display_file).find(':') != std::string::npos; }, 10s)) {
        failure_ = "sway's XWayland has no display: " + log_tail();
        return;
    }
    std::string display = read_all(display_file);
    // Cuts the newline that echo adds: in ":1\n" the last character to keep is at 1, so erasing
    // from 2 leaves ":1". The colon found above ensures there is one to keep.
    display.erase(display.find_last_not_of("\n ") + 1);
    x_display_ = display;
}

// Clients are killed before the compositor they are connected to; sway itself gets 10 seconds to
// end on request. temp_ is the first member, so it is destroyed last, after this body has stopped
// the processes.
WaylandSession::~WaylandSession() {
    for (auto& client : clients_) {
        client->kill();
        client->waitForFinished(5000);
    }
    if (sway_ && sway_->state() != QProcess::NotRunning) {
        sway_->terminate();
        if (!sway_->waitForFinished(10000)) {
            sway_->kill();
            sway_->waitForFinished(5000);
        }
    }
}

void WaylandSession::hand_over(const fs::path& path) const {
    if (!as_other_user_) {
        return;
    }
    const passwd* user = ::getpwnam(SESSION_USER);
    if (user == nullptr) {
        return;
    }
    static_cast<void>(::chown(path.c_str(), user->pw_uid, user->pw_gid));
    if (fs::is_directory(path)) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            // lchown changes a symbolic link itself and not its target, which may lie outside the
            // folder.
            static_cast<void>(::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid));
        }
    }
}

QProcessEnvironment WaylandSession::environment() const {
    // Starts empty rather than from the test's own environment, so that a DISPLAY or
    // WAYLAND_DISPLAY of the surrounding desktop does not reach the clients.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.insert("HOME", QString::fromStdString(home_.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
    if (!wayland_display_.empty()) {
        env.insert("WAYLAND_DISPLAY", QString::fromStdString(wayland_display_));
    }
    if (!sway_socket_.empty()) {
        env.insert("SWAYSOCK", QString::fromStdString(sway_socket_));
    }
    if (!x_display_.empty()) {
        env.insert("DISPLAY", QString::fromStdString(x_display_));
    }
    env.insert("LANG", "C.UTF-8");
    return env;
}

void WaylandSession::prepare(QProcess& process, const QString& program, const QStringList& args,
                             const QProcessEnvironment& extra) const {
    QProcessEnvironment env = environment();
    // Applied last, so extra can override a session variable.
    for (const QString& key : extra.keys()) {
        env.insert(key, extra.value(key));
    }
    process.setProcessEnvironment(env);
    if (as_other_user_) {
        // setpriv replaces itself with the program, so the signals and exit code of the QProcess
        // are the program's own. The -- keeps the program's options from being read as setpriv's.
        process.setProgram("setpriv");
        QStringList full = {"--reuid=" + QString(SESSION_USER), "--regid=nogroup", "--init-groups",
                            "--", program};
        full += args;
        process.setArguments(full);
    } else {
        process.setProgram(program);
        process.setArguments(args);
    }
}

int WaylandSession::run(const QString& program, const QStringList& args,
                        std::chrono::milliseconds timeout, const QProcessEnvironment& extra) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    prepare(process, program, args, extra);
    process.start();
    // Also false when the program could not be started, so that gives -1 too, as a crash does; an
    // exit with 3 gives 3.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcess& WaylandSession::start(const QString& program, const QStringList& args,
                                const QProcessEnvironment& extra, const std::string& log_name) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    const std::string name = log_name.empty() ? program.toStdString() + ".log" : log_name;
    process->setStandardOutputFile(QString::fromStdString((temp_.path() / name).string()));
    prepare(*process, program, args, extra);
    process->start();
    process->waitForStarted(10000);
    // The vector owns the process through a pointer, so the returned reference stays valid when
    // later starts make the vector grow.
    clients_.push_back(std::move(process));
    return *clients_.back();
}

std::string WaylandSession::swaymsg(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    prepare(process, "swaymsg", args, {});
    process.start();
    if (!process.waitForFinished(10000)) {
        return "swaymsg did not finish";
    }
    return process.readAll().toStdString();
}

std::string WaylandSession::focused_name() {
    // An error or timeout text from swaymsg does not parse as JSON, which gives an empty document
    // and so an empty name.
    const QJsonDocument tree =
        QJsonDocument::fromJson(QByteArray::fromStdString(swaymsg({"-t", "get_tree"})));
    return focused_in(tree.object());
}

std::string WaylandSession::log_tail() const {
    std::string log = read_all(temp_.path() / "sway.log");
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

}  // namespace dorvella::testing

namespace dorvella::testing {

std::string WaylandSession::client_log(const std::string& log_name) const {
    return read_all(temp_.path() / log_name);
}

}  // namespace dorvella::testing
