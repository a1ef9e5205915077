// The program end to end: the real `dorvella` executable on an Xvfb desktop with icewm, a local
// chat server as the AI gateway, and a fake browser (see app_fixture.h). Screenshots are saved
// under artifacts/app in the build folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app_fixture.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppDesktop;
using testing::CONFIG_KEY;
using testing::count;
using testing::DIALOG_TITLE;
using testing::eventually;
using testing::LOGIN_KEY;
using testing::read_file;
using testing::TRAY_ICON;
using testing::WINDOW_TITLE;
using testing::write_file;
using testing::xdotool;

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

// With credentials the program reaches the tray (with neither the chat transport's nor the
// microphone's libraries mapped) and registers the URL scheme with the desktop.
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

    // The chat transport and the microphone's libraries are loaded when first used, not at
    // start.
    const std::string maps = read_file("/proc/" + std::to_string(app.processId()) + "/maps");
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos) << "the maps were not read";
    for (const char* library : {"libcurl", "libportaudio", "libasound"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped at start";
    }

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

    const std::optional<testing::ScreenRect> menu = open_tray_menu();
    ASSERT_TRUE(menu) << "the tray menu did not open";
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
    // Wholly on the screen, title bar included.
    const auto frame = testing::frame_rect(desktop().display(), DIALOG_TITLE);
    ASSERT_TRUE(frame);
    screenshot("credentials_dialog", frame);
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

// A newcomer without an account who runs a model server: the credentials dialog finds it at its
// usual address, one click makes it the provider with its first model current, and the very
// next hotkey, text and Enter round goes to it.
TEST_F(AppDesktop, FirstRunFindsTheModelServerOnThisComputerAndUsesIt) {
    std::unique_ptr<testing::ChatTestServer> ollama;
    try {
        testing::ChatServerOptions options;
        options.port = 11434;
        ollama = std::make_unique<testing::ChatTestServer>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "port 11434 is taken on this machine: " << e.what();
    }
    ollama->set_models({"llama3.1:8b", "qwen2.5:7b"});
    ollama->set_default_reply(testing::ChatReply::text("Bonjour"));
    write_file(bin() / "settings.toml", settings(false));

    QProcess& app = start("out.log");
    ASSERT_TRUE(desktop().wait_for_window(DIALOG_TITLE, 30s)) << output("out.log");
    std::this_thread::sleep_for(500ms);
    // "Login" has the focus; two tabs on is "Find Servers".
    ASSERT_EQ(xdotool({"key", "Tab", "Tab", "space"}), 0);
    ASSERT_TRUE(ollama->wait_for_requests(1, 20s)) << output("out.log");
    EXPECT_EQ(ollama->requests()[0].path, "/v1/models");
    std::this_thread::sleep_for(1000ms);
    const auto frame = testing::frame_rect(desktop().display(), DIALOG_TITLE);
    ASSERT_TRUE(frame);
    screenshot("credentials_dialog_found", frame);
    EXPECT_GE(frame->y, 0);
    EXPECT_LE(frame->y + frame->height, 768);

    // The server found has the focus: one key press uses it.
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(logged("out.log", "Using the model server at http://127.0.0.1:11434/v1"))
        << output("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    const std::string file = read_file(bin() / "settings.toml");
    EXPECT_NE(file.find("http://127.0.0.1:11434/v1"), std::string::npos) << file;
    EXPECT_NE(file.find("current_model = \"ollama/llama3.1:8b\""), std::string::npos) << file;

    const fs::path typed = root() / "typed.txt";
    const auto target = desktop().start_xterm(
        "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + typed.string() + "'"});
    ASSERT_TRUE(target);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *target; }));
    const std::size_t before = ollama->request_count();
    show_window_and_type("Hello world");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& request : ollama->requests()) {
                if (request.path == "/v1/chat/completions") {
                    return true;
                }
            }
            return false;
        },
        20s))
        << output("out.log");
    EXPECT_GT(ollama->request_count(), before);
    const auto asked = ollama->requests().back();
    EXPECT_EQ(asked.path, "/v1/chat/completions");
    EXPECT_EQ(asked.json()["model"], "llama3.1:8b");
    EXPECT_FALSE(asked.header("Authorization"));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed) == "Bonjour"; }))
        << "typed: '" << read_file(typed) << "'\n"
        << output("out.log");
    EXPECT_EQ(chat_.request_count(), 0U) << "nothing went to the gateway";

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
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

// The tray's "Show Floating Window" takes the application in front at that moment as the
// target: the answer goes there, never to the window the hotkey captured earlier.
TEST_F(AppDesktop, TheTrayShownWindowTypesIntoTheApplicationInFrontThen) {
    write_file(bin() / "settings.toml", settings(true));
    chat_.set_default_reply(testing::ChatReply::text("Bonjour le monde"));
    QProcess& app = start("out.log");
    ASSERT_TRUE(logged("out.log", "Dorvella Tool started")) << output("out.log");
    ASSERT_TRUE(eventually(
        [&] { return testing::tray_icon_center(desktop().display(), TRAY_ICON).has_value(); }));
    const auto xterm_writing_to = [&](const std::string& title, const fs::path& file) {
        return desktop().start_xterm(
            title, {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + file.string() + "'"});
    };
    const fs::path earlier_file = root() / "earlier.txt";
    const fs::path now_file = root() / "now.txt";

    // The hotkey in the first xterm captures it; Escape hides the window, answer kept.
    const auto earlier = xterm_writing_to("earlier", earlier_file);
    ASSERT_TRUE(earlier);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *earlier; }));
    show_window_and_type("Hello world");
    ASSERT_FALSE(HasFatalFailure()) << output("out.log");
    // The floating window has the focus now. Once hidden, a search by its title could find
    // another of the program's windows of that name (the tray icon's, say).
    const std::optional<testing::XWindow> window = desktop().active_window();
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s));
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(
        eventually([&] { return !testing::window_viewable(desktop().display(), WINDOW_TITLE); }));

    // Later the user works in another xterm and shows the window from the tray.
    const auto now = xterm_writing_to("now", now_file);
    ASSERT_TRUE(now);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *now; }));
    const std::optional<testing::ScreenRect> menu = open_tray_menu();
    ASSERT_TRUE(menu) << "the tray menu did not open";
    // "Show Floating Window" is the menu's first entry, a line of about 24 pixels at its top.
    ASSERT_EQ(xdotool({"mousemove", QString::number(menu->x + menu->width / 2),
                       QString::number(menu->y + 12), "click", "1"}),
              0);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *window; }))
        << "the tray did not show the window\n"
        << output("out.log");

    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(now_file) == "Bonjour le monde"; }))
        << "typed: '" << read_file(now_file) << "'\n"
        << output("out.log");
    EXPECT_EQ(read_file(earlier_file), "");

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
