// The program end to end: the real `dorvella` executable on an Xvfb desktop with icewm, a local
// chat server as the AI gateway, and a fake browser (an `xdg-open` script first on PATH, also
// named by BROWSER) that records the address it was asked to open and completes the login by
// running `dorvella --url-callback <url>`, as the browser does through the registered URL
// scheme. HOME, the XDG folders and the runtime folder of the program point into a temporary
// folder, so the tests never touch the user's own files. Screenshots are saved under
// artifacts/app in the build folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "chat_test_server.h"
#include "desktop_session.h"
#include "temp_dir/temp_dir.h"
#include "x_probe.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::write_file;

const fs::path ARTIFACTS = DORVELLA_ARTIFACT_DIR;
const std::string TRAY_ICON = "Dorvella";
// Window titles as the desktop shows them: the title and the application's display name.
const std::string WINDOW_TITLE = "Dorvella Tool \u2014 Dorvella";
const std::string DIALOG_TITLE = "API Credentials Required \u2014 Dorvella";
const std::string LOGIN_KEY = "sk-desktop-login-4711";
const std::string CONFIG_KEY = "cfg-gateway-key-0815";
// xdotool holds the chord's modifiers long enough for the hook's check (see the hotkey tests).
const QString CHORD_DELAY_MS = "200";

// Runs xdotool on the session's display; its exit code.
int xdotool(const QStringList& args) {
    QProcess process;
    process.start("xdotool", args);
    if (!process.waitForFinished(10000)) {
        return -1;
    }
    return process.exitCode();
}

class AppDesktop : public testing::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* dir : {"home", "install/bin", "fakebin"}) {
            fs::create_directories(root() / dir);
        }
        fs::create_directory(runtime_dir());
        ::chmod(runtime_dir().c_str(), 0700);

        // The program in a folder of its own, so that its configuration directory and log
        // folder are the test's. A hard link where the file system allows it, else a copy.
        // The launcher and the application it runs in its place, side by side.
        for (const fs::path& program : {fs::path(DORVELLA_EXE), fs::path(DORVELLA_APP_EXE)}) {
            std::error_code ec;
            fs::create_hard_link(program, bin() / program.filename(), ec);
            if (ec) {
                fs::copy_file(program, bin() / program.filename());
            }
        }
        std::error_code ec;
        fs::copy(fs::path(DORVELLA_EXE).parent_path() / "resources", bin() / "resources",
                 fs::copy_options::recursive, ec);

        write_file(root() / "fakebin" / "xdg-open",
                   "#!/bin/sh\n"
                   "echo \"$1\" >> \"$FAKE_BROWSER_LOG\"\n"
                   "[ -n \"$FAKE_BROWSER_CALLBACK\" ] || exit 0\n"
                   "i=0\n"
                   "while [ $i -lt 50 ]; do\n"
                   "  \"$DORVELLA_EXE\" --url-callback \"$FAKE_BROWSER_CALLBACK\" && exit 0\n"
                   "  i=$((i+1)); sleep 0.2\n"
                   "done\n"
                   "exit 1\n");
        ::chmod((root() / "fakebin" / "xdg-open").c_str(), 0755);
    }

    void TearDown() override {
        for (auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        processes_.clear();
        DesktopTest::TearDown();
    }

    fs::path root() const { return temp_.path(); }
    fs::path bin() const { return root() / "install" / "bin"; }
    fs::path exe() const { return bin() / "dorvella"; }
    fs::path runtime_dir() const { return root() / "run"; }
    fs::path home() const { return root() / "home"; }
    fs::path data_home() const { return home() / ".local" / "share"; }
    fs::path config_home() const { return home() / ".config"; }
    fs::path browser_log() const { return root() / "browser.log"; }

    std::string settings(bool with_key) const {
        return "[ai_services]\nai_gateway_url = \"" + chat_.base_url() + "/v1\"\n" +
               (with_key ? "ai_gateway_api_key = \"" + CONFIG_KEY + "\"\n" : "") +
               "[auth]\nfrontend_url = \"" + chat_.base_url() + "\"\n" +
               "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n";
    }

    QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const auto set = [&env](const char* name, const fs::path& value) {
            env.insert(name, QString::fromStdString(value.string()));
        };
        set("HOME", home());
        set("XDG_DATA_HOME", data_home());
        set("XDG_CONFIG_HOME", config_home());
        set("XDG_CACHE_HOME", home() / ".cache");
        set("XDG_RUNTIME_DIR", runtime_dir());
        set("FAKE_BROWSER_LOG", browser_log());
        set("BROWSER", root() / "fakebin" / "xdg-open");
        set("DORVELLA_EXE", exe());
        env.insert("PATH",
                   QString::fromStdString((root() / "fakebin").string()) + ":" + env.value("PATH"));
        env.insert("DISPLAY", QString::fromStdString(desktop().display_name()));
        env.insert("FAKE_BROWSER_CALLBACK",
                   QString::fromStdString("zondrel://auth/callback?api_key=" + LOGIN_KEY +
                                          "&username=alice&email=alice%40example.com"));
        for (const char* name : {"APPDATA", "AI_GATEWAY_URL", "OPENAI_API_KEY", "OPENAI_MODEL",
                                 "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
            env.remove(name);
        }
        return env;
    }

    // Starts the program with `args`; its output (console log) goes to the file `log_name`.
    QProcess& start(const std::string& log_name, const QStringList& args = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(QString::fromStdString((root() / log_name).string()));
        process->start(QString::fromStdString(exe().string()), args);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes_.push_back(std::move(process));
        return *processes_.back();
    }

    std::string output(const std::string& log_name) const { return read_file(root() / log_name); }

    bool logged(const std::string& log_name, const std::string& text,
                std::chrono::milliseconds timeout = 30s) const {
        return eventually([&] { return output(log_name).find(text) != std::string::npos; },
                          timeout);
    }

    static int count(const std::string& text, const std::string& needle) {
        int found = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++found;
        }
        return found;
    }

    // Every log the program wrote: its console output and the files of its log folder.
    std::string all_logs() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root(), ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() &&
                (name.ends_with(".log") || entry.path().parent_path().filename() == "log")) {
                text += read_file(entry.path());
            }
        }
        return text;
    }

    // The hotkey brings up the floating window; once it has the focus, `text` is typed into it.
    void show_window_and_type(const QString& text) {
        ASSERT_EQ(xdotool({"key", "--delay", CHORD_DELAY_MS, "ctrl+alt+o"}), 0);
        ASSERT_TRUE(eventually(
            [&] { return testing::window_viewable(desktop().display(), WINDOW_TITLE); }));
        const auto window = desktop().wait_for_window(WINDOW_TITLE);
        ASSERT_TRUE(window);
        ASSERT_TRUE(eventually([&] { return desktop().active_window() == *window; }))
            << "the floating window did not get the focus";
        ASSERT_EQ(xdotool({"type", "--delay", "40", text}), 0);
    }

    void screenshot(const std::string& name) {
        EXPECT_TRUE(testing::save_screenshot(desktop().display(), ARTIFACTS / (name + ".png")));
    }

    testing::TempDir temp_;
    testing::ChatTestServer chat_;

private:
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// --- start-up ---------------------------------------------------------------------------------

TEST_F(AppDesktop, WithoutSettingsTheStartStopsWithTheReason) {
    QProcess& app = start("out.log");
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 1);
    const std::string text = output("out.log");
    EXPECT_NE(text.find("Configuration Error: ai_services.ai_gateway_url not configured"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Configuration validation failed - check .env file"), std::string::npos);
    EXPECT_EQ(text.find("Dorvella Tool started"), std::string::npos);
}

TEST_F(AppDesktop, MarkerInTheParentFolderMovesTheConfigurationDirectory) {
    write_file(root() / "install" / "config.json", "{}");
    write_file(root() / "install" / "settings.toml", settings(true));
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    EXPECT_NE(output("out.log").find("Found config in parent directory: " +
                                     (root() / "install").string()),
              std::string::npos);
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
}

// With credentials the program reaches the tray and registers the URL scheme with the desktop.
// SIGTERM then quits it like the tray's "Exit": shutdown once, exit code 0, and the instance
// lock and callback socket are free for the next start.
TEST_F(AppDesktop, StartsToTheTrayRegistersTheSchemeAndQuitsOnSigterm) {
    write_file(bin() / "settings.toml", settings(true));
    fs::create_directories(config_home());
    write_file(config_home() / "mimeapps.list",
               "[Added Associations]\ntext/plain=gedit.desktop;\n");

    QProcess& app = start("first.log");
    ASSERT_TRUE(logged("first.log", "Dorvella Tool started")) << output("first.log");
    ASSERT_TRUE(eventually([&] {
        return testing::tray_icon_center(desktop().display(), TRAY_ICON).has_value();
    })) << "no tray icon";
    screenshot("tray_started");

    const std::string entry =
        read_file(data_home() / "applications" / "dorvella-url-handler.desktop");
    EXPECT_NE(entry.find("Exec=\"" + exe().string() + "\" --url-callback %u\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/zondrel;\n"), std::string::npos);
    EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
    EXPECT_EQ(read_file(config_home() / "mimeapps.list"),
              "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/zondrel=dorvella-url-handler.desktop;\n");

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    const std::string text = output("first.log");
    EXPECT_NE(text.find("Received SIGTERM, quitting"), std::string::npos) << text;
    EXPECT_EQ(count(text, "Shutting down Dorvella Tool..."), 1);
    EXPECT_EQ(count(text, "Application shutdown complete"), 1);

    // The next start is a first instance again, and takes login callbacks.
    QProcess& again = start("second.log");
    ASSERT_TRUE(logged("second.log", "Dorvella Tool started")) << output("second.log");
    EXPECT_EQ(output("second.log").find("Another instance is already running"), std::string::npos);
    ::kill(static_cast<pid_t>(again.processId()), SIGINT);
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(count(output("second.log"), "Shutting down Dorvella Tool..."), 1);
}

TEST_F(AppDesktop, TrayExitShutsDownOnce) {
    write_file(bin() / "settings.toml", settings(true));
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    std::optional<testing::ScreenPoint> icon;
    ASSERT_TRUE(eventually([&] {
        icon = testing::tray_icon_center(desktop().display(), TRAY_ICON);
        return icon.has_value();
    }));

    // The notification area lays its icons out after they are docked, and a click on an icon
    // still moving is lost: the icon is clicked until its menu opens and stays open.
    std::optional<testing::ScreenRect> menu;
    const auto open_menu = [&] {
        icon = testing::tray_icon_center(desktop().display(), TRAY_ICON);
        if (!icon) {
            return false;
        }
        xdotool({"mousemove", QString::number(icon->x), QString::number(icon->y), "click", "3"});
        if (!eventually(
                [&] { return testing::popup_rect(desktop().display(), TRAY_ICON).has_value(); },
                1000ms)) {
            return false;
        }
        std::this_thread::sleep_for(300ms);
        menu = testing::popup_rect(desktop().display(), TRAY_ICON);
        return menu.has_value();
    };
    ASSERT_TRUE(eventually(open_menu, 20s)) << "the tray menu did not open";
    screenshot("tray_menu");
    // "Exit" is the menu's last entry, a line of about 24 pixels at its bottom.
    ASSERT_EQ(xdotool({"mousemove", QString::number(menu->x + menu->width / 2),
                       QString::number(menu->y + menu->height - 12), "click", "1"}),
              0);

    ASSERT_TRUE(app.waitForFinished(30000)) << output("out.log");
    EXPECT_EQ(app.exitCode(), 0);
    const std::string text = output("out.log");
    EXPECT_NE(text.find("Exit requested from system tray"), std::string::npos) << text;
    EXPECT_EQ(count(text, "Shutting down Dorvella Tool..."), 1);
    EXPECT_EQ(count(text, "Application shutdown complete"), 1);
}

// --- first run: no credentials ------------------------------------------------------------------

// The newcomer's path: the example settings (as run.sh copies them) point at the gateway, no key
// exists, so the credentials dialog comes first. Its "Login" opens the login page in the
// browser, whose callback reaches the running program; the facade then uses the new key.
TEST_F(AppDesktop, FirstRunLoginThroughTheBrowserReachesTheFacade) {
    QProcess copy;
    copy.start("bash", {QString::fromStdString(DORVELLA_SOURCE_DIR "/scripts/ensure_settings.sh"),
                        QString::fromStdString(bin().string())});
    ASSERT_TRUE(copy.waitForFinished(10000));
    ASSERT_EQ(copy.exitCode(), 0);
    EXPECT_NE(copy.readAllStandardOutput().toStdString().find("copied"), std::string::npos);
    std::string example = read_file(bin() / "settings.toml");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\"http://localhost:3000/v1\"",
                                              "\"" + chat_.base_url() + "/v1\""},
          {"\"http://localhost:5173\"", "\"" + chat_.base_url() + "\""},
          {"\"win+alt+o\"", "\"ctrl+alt+o\""}}) {
        const auto at = example.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        example.replace(at, from.size(), to);
    }
    write_file(bin() / "settings.toml", example);
    chat_.set_default_reply(testing::ChatReply::text("Bonjour"));

    QProcess& app = start("out.log");
    ASSERT_TRUE(desktop().wait_for_window(DIALOG_TITLE, 30s)) << output("out.log");
    std::this_thread::sleep_for(500ms);
    screenshot("credentials_dialog");
    // Wholly on the screen, title bar included.
    const auto frame = testing::frame_rect(desktop().display(), DIALOG_TITLE);
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->y, 0);
    EXPECT_LE(frame->y + frame->height, 768);
    // The dialog comes before the tray icon.
    EXPECT_FALSE(testing::tray_icon_center(desktop().display(), TRAY_ICON).has_value());
    EXPECT_EQ(output("out.log").find("Dorvella Tool started"), std::string::npos);

    // "Login" has the focus.
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(logged("out.log", "System tray auth status updated")) << output("out.log");
    EXPECT_EQ(read_file(browser_log()), chat_.base_url() +
                                            "/login?from=windows&redirect_uri=zondrel://auth/"
                                            "callback\n");
    const std::string text = output("out.log");
    EXPECT_LT(text.find("Authentication callback processed successfully"),
              text.find("AI service updated with new API key"));
    EXPECT_LT(text.find("AI service updated with new API key"),
              text.find("System tray auth status updated"));
    EXPECT_TRUE(fs::exists(data_home() / "Zondrel" / "session.json"));
    ASSERT_TRUE(eventually(
        [&] { return testing::tray_icon_center(desktop().display(), TRAY_ICON).has_value(); }));

    // Typing in the window now reaches the gateway with the key from the login.
    ASSERT_TRUE(desktop().start_xterm("target"));
    show_window_and_type("Hello world");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    EXPECT_EQ(chat_.requests()[0].header("Authorization"), "Bearer " + LOGIN_KEY);
    std::this_thread::sleep_for(1500ms);
    screenshot("floating_window_answer");

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    // No log holds either key.
    const std::string logs = all_logs();
    EXPECT_FALSE(logs.empty());
    EXPECT_EQ(logs.find(LOGIN_KEY), std::string::npos);
    EXPECT_EQ(logs.find(CONFIG_KEY), std::string::npos);
}

// --- a second launch --------------------------------------------------------------------------

// A second plain launch brings the running window forward and exits; Enter in the window then
// types the answer into the application that had the focus when the hotkey was pressed.
TEST_F(AppDesktop, SecondLaunchBringsTheWindowForwardAndEnterTypesTheAnswer) {
    write_file(bin() / "settings.toml", settings(true));
    chat_.set_default_reply(testing::ChatReply::text("Bonjour le monde"));
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    // The xterm writes every byte it receives to a file.
    const fs::path typed = root() / "typed.txt";
    const auto target = desktop().start_xterm(
        "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed.string() + "'"});
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));

    show_window_and_type("Hello world");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    std::this_thread::sleep_for(1500ms);
    screenshot("floating_window_after_hotkey");

    ASSERT_EQ(xdotool({"windowactivate", "--sync", QString::number(*target)}), 0);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));

    QProcess& second = start("second.log");
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_NE(output("second.log").find("Activated existing instance window"), std::string::npos)
        << output("second.log");
    const auto window = desktop().wait_for_window(WINDOW_TITLE);
    ASSERT_TRUE(window);
    EXPECT_TRUE(eventually([&] { return desktop().active_window() == *window; }))
        << "active: " << desktop().active_window() << ", window: " << *window;
    EXPECT_EQ(app.state(), QProcess::Running);

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed) == "Bonjour le monde"; }))
        << "typed: '" << read_file(typed) << "'\n"
        << output("out.log");

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
