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
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The packages named by a Depends field (alternatives included, versions dropped).
std::set<std::string> named_packages(const std::string& depends) {
    std::set<std::string> names;
    static const std::regex name(R"(([a-z0-9][a-z0-9+.-]+)(:[a-z0-9]+)?\s*(\([^)]*\))?)");
    for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Those packages and everything they depend on, as installed here.
std::set<std::string> dependency_closure(const std::set<std::string>& packages) {
    QStringList args{"depends",         "--recurse",     "--installed",
                     "--no-recommends", "--no-suggests", "--no-conflicts",
                     "--no-breaks",     "--no-replaces", "--no-enhances"};
    for (const std::string& package : packages) {
        args << QString::fromStdString(package);
    }
    const ToolRun listed = run("apt-cache", args);
    std::set<std::string> closure = packages;
    std::istringstream lines(listed.output);
    static const std::regex dependency(
        R"(^\s*\|?(?:Pre)?Depends: <?([a-z0-9][a-z0-9+.-]+)(:[a-z0-9]+)?>?)");
    static const std::regex package_line(R"(^([a-z0-9][a-z0-9+.-]+)(:[a-z0-9]+)?$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, dependency) || std::regex_match(line, m, package_line)) {
            closure.insert(m[1].str());
        }
    }
    return closure;
}

// The package that installed `library` (dpkg -S), also across the merged /usr; empty when
// none did.
std::string owning_package(const fs::path& library) {
    std::error_code ec;
    std::vector<fs::path> candidates{library, fs::canonical(library, ec)};
    for (const fs::path& path : std::vector<fs::path>(candidates)) {
        const std::string text = path.string();
        if (text.starts_with("/usr/lib/")) {
            candidates.emplace_back(text.substr(4));
        } else if (text.starts_with("/lib/")) {
            candidates.emplace_back("/usr" + text);
        }
    }
    for (const fs::path& path : candidates) {
        if (path.empty()) {
            continue;
        }
        const ToolRun found = run("dpkg", {"-S", QString::fromStdString(path.string())});
        if (found.exit_code == 0) {
            const std::string first = found.output.substr(0, found.output.find('\n'));
            return first.substr(0, first.find_first_of(":,"));
        }
    }
    return {};
}

// The shared libraries `ldd` names for a program.
std::set<fs::path> linked_libraries(const fs::path& program) {
    std::set<fs::path> libraries;
    const ToolRun listed = run("ldd", {QString::fromStdString(program.string())});
    static const std::regex resolved(R"(=> (/\S+) \()");
    for (auto it = std::sregex_iterator(listed.output.begin(), listed.output.end(), resolved);
         it != std::sregex_iterator(); ++it) {
        libraries.insert((*it)[1].str());
    }
    return libraries;
}

// The libraries a program opens by soname at run time (the names it carries, as dlopen gets
// them), resolved through the linker cache.
std::set<fs::path> dlopen_libraries(const fs::path& program) {
    std::set<fs::path> libraries;
    const ToolRun names = run("strings", {"-a", QString::fromStdString(program.string())});
    const ToolRun cache = run("ldconfig", {"-p"});
    static const std::regex soname(R"(^lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+$)");
    std::istringstream lines(names.output);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, soname)) {
            continue;
        }
        const std::regex entry("\\s" + std::regex_replace(line, std::regex(R"([.+])"), "\\$&") +
                               R"( \(libc6,x86-64[^)]*\) => (\S+))");
        std::smatch m;
        if (std::regex_search(cache.output, m, entry)) {
            libraries.insert(m[1].str());
        } else {
            libraries.insert("not installed: " + line);
        }
    }
    return libraries;
}

// The shared objects mapped into a running process (libraries and plugins loaded so far).
std::set<fs::path> mapped_libraries(qint64 pid) {
    std::set<fs::path> libraries;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            libraries.insert(line.substr(slash));
        }
    }
    return libraries;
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

// Everything the programs load, at start and later by name (the chat transport, the
// microphone library), comes from a package the package depends on, directly or through
// those: a clean system that installs it has all of them.
TEST_F(PackageDesktop, DependsOnEverythingTheProgramsLoad) {
    const ToolRun depends =
        run("dpkg-deb", {"-f", QString::fromStdString(package_.string()), "Depends"});
    ASSERT_EQ(depends.exit_code, 0) << depends.output;
    const std::set<std::string> named = named_packages(depends.output);
    const std::set<std::string> closure = dependency_closure(named);
    ASSERT_GT(closure.size(), named.size()) << "apt-cache gave no dependencies";

    std::set<fs::path> loaded;
    std::set<fs::path> by_name;
    for (const char* program : {"usr/bin/dorvella", "usr/lib/dorvella/dorvella-app"}) {
        for (const fs::path& library : linked_libraries(tree() / program)) {
            loaded.insert(library);
        }
        for (const fs::path& library : dlopen_libraries(tree() / program)) {
            by_name.insert(library);
        }
    }
    // The names the program opens itself, among them the chat transport and the microphone.
    std::set<std::string> names;
    for (const fs::path& library : by_name) {
        names.insert(library.filename().string());
    }
    EXPECT_TRUE(names.count("libcurl.so.4")) << ::testing::PrintToString(names);
    EXPECT_TRUE(names.count("libportaudio.so.2")) << ::testing::PrintToString(names);
    loaded.insert(by_name.begin(), by_name.end());

    // The Qt plugins the running program cannot do without (the platform plugin, the TLS
    // backend of the voice connection) and what they link. Qt also maps every image-format,
    // icon-engine and input-context plugin it finds installed, and the X11 plugin opens the
    // cursor library when it is there; none of those is needed.
    QProcess& app = start("maps.log");
    ASSERT_TRUE(desktop().wait_for_window(DIALOG_TITLE, 30s)) << output("maps.log");
    bool platform_plugin = false;
    for (const fs::path& library : mapped_libraries(app.processId())) {
        const std::string text = library.string();
        if (text.find("/qt6/plugins/platforms/") == std::string::npos &&
            text.find("/qt6/plugins/tls/") == std::string::npos) {
            continue;
        }
        platform_plugin = platform_plugin || text.find("/platforms/") != std::string::npos;
        loaded.insert(library);
        for (const fs::path& linked : linked_libraries(library)) {
            loaded.insert(linked);
        }
    }
    EXPECT_TRUE(platform_plugin) << "no Qt platform plugin among the mapped files";
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    app.waitForFinished(30000);

    for (const fs::path& library : loaded) {
        SCOPED_TRACE(library.string());
        const std::string package = owning_package(library);
        ASSERT_FALSE(package.empty()) << "no installed package has " << library;
        EXPECT_TRUE(closure.count(package)) << library << " comes from " << package
                                            << ", which Depends does not bring: " << depends.output;
    }
    EXPECT_TRUE(named.count("libportaudio2")) << depends.output;
    EXPECT_TRUE(named.count("libsecret-1-0")) << depends.output;

    // One maintainer throughout, and the licence the copyright file states.
    const ToolRun maintainer =
        run("dpkg-deb", {"-f", QString::fromStdString(package_.string()), "Maintainer"});
    const std::string copyright = read_file(tree() / "usr/share/doc/dorvella/copyright");
    std::string name = maintainer.output;
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    ASSERT_FALSE(name.empty());
    EXPECT_NE(copyright.find("Upstream-Contact: " + name + "\n"), std::string::npos) << copyright;
    EXPECT_NE(copyright.find("License: proprietary\n All rights reserved."), std::string::npos)
        << copyright;
}

}  // namespace
}  // namespace dorvella

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
