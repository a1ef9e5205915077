// The Debian package as a user gets it: scripts/package.sh packages this build's programs, the
// package is checked by lintian and unpacked into a temporary root (dpkg -x), and the unpacked
// launcher runs on an Xvfb desktop with a fresh HOME: the first start creates the settings from
// the example and shows the credentials dialog; with a local chat server as the gateway the
// hotkey, typing and Enter put the answer into an xterm.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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
using testing::DIALOG_TITLE;
using testing::eventually;
using testing::read_file;
using testing::write_file;
using testing::xdotool;

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

ToolRun run(const QString& program, const QStringList& args, int timeout_ms = 120000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun result;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exit_code = process.exitCode();
    }
    result.output = process.readAll().toStdString();
    return result;
}

class PackageDesktop : public AppDesktop {
protected:
    void SetUp() override {
        AppDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const ToolRun packaged = run(QStringLiteral(DORVELLA_SOURCE_DIR "/scripts/package.sh"),
                                     {"--build-dir", DORVELLA_BUILD_DIR, "--output",
                                      QString::fromStdString((root() / "out").string())});
        ASSERT_EQ(packaged.exit_code, 0) << packaged.output;
        // The package's path is the last line.
        std::string last = packaged.output;
        while (!last.empty() && last.back() == '\n') {
            last.pop_back();
        }
        package_ = last.substr(last.rfind('\n') + 1);
        ASSERT_TRUE(fs::exists(package_)) << packaged.output;
        const ToolRun unpacked = run("dpkg", {"-x", QString::fromStdString(package_.string()),
                                              QString::fromStdString(tree().string())});
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
        exe_ = tree() / "usr/bin/dorvella";
    }

    fs::path tree() const { return root() / "tree"; }
    fs::path user_settings() const { return home() / ".config/dorvella/settings.toml"; }

    fs::path package_;
};

TEST_F(PackageDesktop, InstallsRunsFromAFreshHomeAndWrites) {
    // --- the package -----------------------------------------------------------------------
    EXPECT_EQ(package_.filename().string().rfind("dorvella_", 0), 0u) << package_;
    EXPECT_TRUE(package_.filename().string().ends_with("_amd64.deb")) << package_;
    for (const char* file :
         {"usr/bin/dorvella", "usr/lib/dorvella/dorvella-app",
          "usr/share/applications/dorvella.desktop",
          "usr/share/applications/dorvella-url-handler.desktop",
          "usr/share/icons/hicolor/16x16/apps/dorvella.png",
          "usr/share/icons/hicolor/32x32/apps/dorvella.png",
          "usr/share/icons/hicolor/48x48/apps/dorvella.png",
          "usr/share/icons/hicolor/64x64/apps/dorvella.png", "usr/share/doc/dorvella/copyright",
          "usr/share/doc/dorvella/examples/settings.example.toml"}) {
        EXPECT_TRUE(fs::is_regular_file(tree() / file)) << file;
    }
    for (const char* program : {"usr/bin/dorvella", "usr/lib/dorvella/dorvella-app"}) {
        struct stat st {};
        ASSERT_EQ(::stat((tree() / program).c_str(), &st), 0) << program;
        EXPECT_EQ(st.st_mode & 0777, 0755u) << program;
    }
    EXPECT_FALSE(fs::exists(tree() / "usr/bin/dorvella-app"));
    const std::string handler =
        read_file(tree() / "usr/share/applications/dorvella-url-handler.desktop");
    EXPECT_NE(handler.find("MimeType=x-scheme-handler/zondrel;"), std::string::npos) << handler;
    EXPECT_NE(handler.find("Exec=dorvella --url-callback %u"), std::string::npos) << handler;

    const ToolRun depends =
        run("dpkg-deb", {"-f", QString::fromStdString(package_.string()), "Depends"});
    EXPECT_NE(depends.output.find("libqt6widgets6"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libcurl4"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libc6"), std::string::npos) << depends.output;

    const ToolRun lintian = run("lintian", {"--fail-on", "error", "--tag-display-limit", "0",
                                            QString::fromStdString(package_.string())});
    EXPECT_EQ(lintian.exit_code, 0) << lintian.output;

    // --- the first start: settings from the example, the credentials dialog ---------------
    QProcess& first = start("first.log");
    ASSERT_TRUE(eventually([&] { return fs::exists(user_settings()); }, 30s))
        << output("first.log");
    EXPECT_EQ(read_file(user_settings()),
              read_file(tree() / "usr/share/doc/dorvella/examples/settings.example.toml"));
    EXPECT_EQ(fs::status(user_settings()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(desktop().wait_for_window(DIALOG_TITLE)) << output("first.log");
    screenshot("package_first_start_dialog");
    // The logs go to the user's state folder, never beside the program.
    EXPECT_TRUE(fs::is_directory(home() / ".local/state/dorvella/log"));
    EXPECT_FALSE(fs::exists(tree() / "usr/lib/dorvella/log"));
    EXPECT_FALSE(fs::exists(tree() / "usr/bin/log"));
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    first.waitForFinished(30000);
    // No URL scheme registration of its own: the package declares the handler.
    EXPECT_FALSE(fs::exists(data_home() / "applications" / "dorvella-url-handler.desktop"));

    // --- with the local chat server as the gateway: hotkey, typing, Enter -------------------
    // The settings the README gives for a local OpenAI-compatible server: its /v1 address as
    // the gateway, any key, and a model table naming the server's model.
    chat_.set_default_reply(testing::ChatReply::text("Packaged answer"));
    write_file(user_settings(),
               "[ai_services]\n"
               "ai_gateway_url = \"" +
                   chat_.base_url() +
                   "/v1\"\n"
                   "ai_gateway_api_key = \"local\"\n"
                   "current_model = \"qwen2.5-7b-instruct\"\n"
                   "[ai_services.available_models.\"qwen2.5-7b-instruct\"]\n"
                   "name = \"Qwen 2.5 7B Instruct (local)\"\n"
                   "provider = \"Local\"\n"
                   "category = \"chat\"\n"
                   "[hotkeys]\n"
                   "show_floating_window = \"ctrl+alt+o\"\n");
    fs::permissions(user_settings(), fs::perms::owner_read | fs::perms::owner_write);
    QProcess& second = start("second.log");
    ASSERT_TRUE(logged("second.log", "Dorvella Tool started")) << output("second.log");

    const fs::path out = root() / "typed.txt";
    const auto xterm = desktop().start_xterm(
        "target", {"-e", "sh", "-c", "stty raw -echo; exec cat > '" + out.string() + "'"});
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(eventually([&] { return desktop().active_window() == *xterm; }));
    show_window_and_type("hello");
    ASSERT_TRUE(chat_.wait_for_requests(1, 30s)) << output("second.log");
    const testing::RecordedRequest request = chat_.requests().front();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.json().value("model", ""), "qwen2.5-7b-instruct") << request.body;
    EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer local");
    // Enter once the answer is there; it is typed into the xterm the hotkey came from.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(eventually([&] { return read_file(out) == "Packaged answer"; }, 30s))
        << "typed: '" << read_file(out) << "'\n"
        << output("second.log");
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    second.waitForFinished(30000);
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
