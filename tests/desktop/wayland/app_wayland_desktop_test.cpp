// The program end to end in a Wayland session: headless sway, its XWayland for the program's
// own windows, foot as the Wayland-native application the answer goes to, wtype as the user's
// keyboard and a local chat server as the AI gateway. A key bound in sway to `dorvella --show`
// brings up the window, the text typed into it is answered, and Enter types the answer into
// foot through the program's virtual keyboard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "chat_test_server.h"
#include "wayland_session.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

class AppWaylandDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!session_.ready()) {
            if (std::getenv("CI") != nullptr) {
                FAIL() << session_.failure();
            }
            GTEST_SKIP() << session_.failure();
        }
        // The program in a folder of the session user's own, with its settings beside it.
        fs::create_directories(bin());
        for (const fs::path& program : {fs::path(DORVELLA_EXE), fs::path(DORVELLA_APP_EXE)}) {
            fs::copy_file(program, bin() / program.filename());
        }
        write_file(bin() / "settings.toml",
                   "[ai_services]\nai_gateway_url = \"" + chat_.base_url() +
                       "/v1\"\nai_gateway_api_key = \"cfg-key\"\n[auth]\nfrontend_url = \"" +
                       chat_.base_url() + "\"\n[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n");
        session_.hand_over(session_.home());
        // The user's own binding, as the README tells them to make it.
        const std::string bound =
            session_.swaymsg({"--", "bindsym", "Ctrl+Alt+d", "exec",
                              QString::fromStdString((bin() / "dorvella").string()), "--show"});
        ASSERT_NE(bound.find("true"), std::string::npos) << "[" << bound << "]";
    }

    fs::path bin() const { return session_.home() / "bin"; }
    std::string logs() {
        std::string all = session_.client_log("app.log");
        if (fs::exists(bin() / "logs")) {
            for (const auto& entry : fs::directory_iterator(bin() / "logs")) {
                all += "\n--- " + entry.path().filename().string() + "\n" + read_file(entry.path());
            }
        }
        return all;
    }
    // wtype as the user's keyboard on the compositor (sway sees its keys like any keyboard's).
    int keys(const QStringList& args) { return session_.run("wtype", args); }
    // The user's keys into the program's own window, which runs through XWayland: through
    // XTest, since XWayland does not follow the keymaps wtype switches between.
    int x_keys(const QStringList& args) { return session_.run("xdotool", args); }

    testing::ChatTestServer chat_;
    testing::WaylandSession session_;
};

TEST_F(AppWaylandDesktop, BoundKeyShowsTheWindowAndEnterTypesTheAnswerIntoAWaylandWindow) {
    const std::string answer = "Привет, 世界! Grüße 😀🎉 𝄞 done";
    chat_.set_default_reply(testing::ChatReply::text(answer));
    QProcess& app =
        session_.start(QString::fromStdString((bin() / "dorvella").string()), {}, {}, "app.log");
    ASSERT_TRUE(
        eventually([&] { return logs().find("Dorvella Tool started") != std::string::npos; }, 30s))
        << logs();
    // sway shows no tray here (no bar), and the window runs through XWayland.
    EXPECT_NE(logs().find("running without a tray icon"), std::string::npos);
    EXPECT_NE(logs().find("Wayland session: the windows run through XWayland"), std::string::npos)
        << logs();
    EXPECT_EQ(logs().find("Could not find the Qt platform plugin"), std::string::npos) << logs();

    const fs::path typed = session_.home() / "typed.txt";
    session_.start("foot",
                   {"-T", "target", "sh", "-c",
                    QString::fromStdString("stty raw -echo; exec cat > '" + typed.string() + "'")});
    ASSERT_TRUE(eventually([&] { return session_.focused_name() == "target"; }, 20s))
        << session_.log_tail();
    ASSERT_TRUE(eventually([&] { return fs::exists(typed); }));

    ASSERT_EQ(keys({"-M", "ctrl", "-M", "alt", "d", "-m", "alt", "-m", "ctrl"}), 0);
    ASSERT_TRUE(eventually([&] { return session_.focused_name() == "Dorvella Tool"; }, 20s))
        << "focused: " << session_.focused_name() << "\n"
        << logs() << session_.log_tail();

    // XWayland keeps the keymap of the last keyboard that typed (wtype's, a key or two): a
    // layout of the user's for the X side first.
    ASSERT_EQ(session_.run("setxkbmap", {"us"}), 0);
    ASSERT_EQ(x_keys({"type", "--delay", "20", "Hello world"}), 0);
    ASSERT_TRUE(chat_.wait_for_requests(1, 20s)) << logs();
    const auto requests = chat_.requests();
    EXPECT_NE(requests.back().body.find("Hello world"), std::string::npos) << requests.back().body;
    std::this_thread::sleep_for(1500ms);

    // The user's clipboard holds something of theirs, which typing must leave alone.
    const fs::path own = session_.home() / "own.txt";
    write_file(own, "the user's own clipboard");
    session_.hand_over(own);
    QProcess& owner = session_.start(CLIPBOARD_TOOL_EXE,
                                     {"offer", "text/plain", QString::fromStdString(own.string())},
                                     {}, "clipboard.log");
    ASSERT_TRUE(eventually([&] {
        return session_.client_log("clipboard.log").find("offered") != std::string::npos;
    })) << session_.client_log("clipboard.log");

    ASSERT_EQ(x_keys({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(typed) == answer; }, 20s))
        << "typed: '" << read_file(typed) << "'\n"
        << logs();
    EXPECT_EQ(session_.focused_name(), "target");
    const fs::path after = session_.home() / "after.txt";
    EXPECT_EQ(session_.run(CLIPBOARD_TOOL_EXE,
                           {"read", "text/plain", QString::fromStdString(after.string())}),
              0);
    EXPECT_EQ(read_file(after), "the user's own clipboard");
    EXPECT_EQ(owner.state(), QProcess::Running) << "the clipboard changed hands";

    ASSERT_EQ(session_.run(QString::fromStdString((bin() / "dorvella").string()), {"--quit"}), 0);
    ASSERT_TRUE(app.waitForFinished(30000)) << logs();
    EXPECT_EQ(app.exitCode(), 0) << logs();
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
