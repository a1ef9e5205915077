// The application controller over the fake OS, under the offscreen platform: the start-up order
// and its stops, the URL-scheme registration, the login callback across threads, the
// credentials dialog, quit signals and shutdown.

#include "app/dorvella_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/config_directory.h"
#include "app/install_layout.h"
#include "chat_test_server.h"
#include "config/agent_defaults.h"
#include "config/config_manager.h"
#include "fake_os.h"
#include "log_capture.h"
#include "platform/error_codes.h"
#include "platform_integration/callback_message.h"
#include "platform_integration/instance_action.h"
#include "platform_integration/key_definitions.h"
#include "platform_integration/single_instance_manager.h"
#include "services/system/keystrand_hotkey_manager.h"
#include "temp_dir/temp_dir.h"
#include "ui/dialogs/credentials_error_dialog.h"
#include "ui/rendering/window_renderer.h"
#include "ui/settings/pages/agent_settings_page.h"
#include "ui/settings/pages/auth_settings_page.h"
#include "ui/settings/pages/general_settings_page.h"
#include "ui/settings/pages/hotkey_settings_page.h"
#include "ui/settings/pages/provider_keys_settings_page.h"
#include "ui/system_tray/system_tray.h"
#include "ui/system_tray/tray_services.h"
#include "ui/windows/floating_window/modular_floating_window.h"
#include "ui/windows/settings/settings_dialog.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;

// Name under which the controller logs. The assertions pass it together with a category and level,
// so a line that another logger such as "settings_store" writes with the same words does not
// satisfy them.
constexpr const char* LOGGER = "dorvella_app";

// Waits by running this thread's event loop, so timers and calls queued from other threads are
// handled meanwhile. A condition that already holds returns at once without handling an event.
// After a timeout the predicate is asked once more, and that answer is the result. The timeout is
// no hard limit: a handler that blocks inside processEvents holds the wait up as long as it runs.
template <typename Predicate>
bool spin_until(Predicate done, std::chrono::milliseconds timeout = 5000ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Without this pause the loop would burn a whole core whenever the event queue is empty,
        // and the server threads the tests wait for would compete with it.
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Runs the loop for the full duration, since its predicate never becomes true. Tests use it before
// asserting that something did not happen, to give late or queued work its chance to go wrong.
void spin_for(std::chrono::milliseconds duration) {
    spin_until([] { return false; }, duration);
}

// Sets (or removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    // Copies the old value before overwriting it, because the pointer from getenv need not survive
    // setenv. An unset variable leaves old_ empty, which is different from one set to an empty
    // string. Only the pointer to the name is kept, so the name must outlive the object; string
    // literals do.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // Puts back the value found at construction, or removes the variable if there was none. Nested
    // objects for one name work because the inner one ends first: a case's own XDG_CONFIG_HOME
    // gives way to the fixture's value, and that one to the value from before the test.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The tray with its balloons recorded instead of shown.
class RecordingTray : public ui::SystemTray {
public:
    using SystemTray::SystemTray;
    // Title and text are kept as UTF-8 std::string, so Google Test can print them and the Chinese
    // texts can be compared with plain literals.
    struct Message {
        std::string title;
        std::string text;
    };
    // Balloons in the order they were asked for. Tests read the list directly, and clear it where
    // only messages from that point on should count.
    std::vector<Message> messages;

protected:
    void present_message(const QString& title, const QString& message, int) override {
        messages.push_back({title.toStdString(), message.toStdString()});
    }
};

// The fragments are joined into one settings.toml, so their order matters. GATEWAY opens the
// [ai_services] table and GATEWAY_KEY is a bare key that must follow it directly; after LOGIN it
// would land in [auth]. The address is a loopback port where no server is expected, so calls to
// the gateway fail instead of leaving the machine.
const std::string GATEWAY = "[ai_services]\nai_gateway_url = \"http://127.0.0.1:9/v1\"\n";
const std::string GATEWAY_KEY = "ai_gateway_api_key = \"cfg-key\"\n";
const std::string LOGIN = "[auth]\nfrontend_url = \"http://127.0.0.1:9\"\n";
const std::string HOTKEYS = "[hotkeys]\nshow_floating_window = \"ctrl+alt+o\"\n";
const std::string WITH_CREDENTIALS = GATEWAY + GATEWAY_KEY + LOGIN + HOTKEYS;
// Still has the gateway's address, so validation passes and the start reaches the credentials
// dialog. Settings without the address stop the start earlier, as StartStopsWhereTheStartMustStop
// shows.
const std::string WITHOUT_CREDENTIALS = GATEWAY + LOGIN + HOTKEYS;

// Fixture for one program start. A test writes settings, sets answer_dialog or the fakes if it
// needs to, calls make_app() and then run(). The callbacks in options() report back through the
// members: opened URLs, the number of credentials dialogs and the recording tray. The environment
// variables and the session file point into the temp folder, so a run neither reads nor changes
// the user's own files.
class DorvellaAppTest : public ::testing::Test {
protected:
    DorvellaAppTest() {
        fs::create_directories(exe_dir());
        fs::create_directories(temp / "data");
    }

    fs::path exe_dir() const { return temp / "install" / "bin"; }
    fs::path exe() const { return exe_dir() / "dorvella"; }
    // Writes beside the executable, which is the folder chosen when no marker file is found. Call
    // it before make_app(), because the configuration can already be read from a constructed app,
    // before run().
    void write_settings(const std::string& toml) const {
        testing::write_file(exe_dir() / "settings.toml", toml);
    }

    // Options shared by every start here. The callbacks capture the fixture, which outlives the
    // app. Tests that need another executable path take these options and construct the app
    // themselves; make_app() adds the AI options and the discovery delay.
    DorvellaAppOptions options() {
        DorvellaAppOptions o;
        o.executable = exe();
        o.auth.session_file = temp / "data" / "session.json";
        // Records the address and reports success, so the login flow goes on as if a browser had
        // opened.
        o.auth.open_browser = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        // Stands in for running the dialog modally. With no answer_dialog set it returns at once,
        // as if the dialog had been closed without a button, and the start goes on.
        o.run_credentials_dialog = [this](ui::CredentialsErrorDialog& dialog) {
            ++dialogs;
            // The check of app is needed because some tests hold the program in a pointer of their
            // own; app is then null while this callback runs.
            dialog_seen_tray = app && app->system_tray() != nullptr;
            if (answer_dialog) {
                answer_dialog(dialog);
            }
        };
        // Ownership of the tray goes to the app, and the fixture keeps only a raw pointer. That
        // pointer is valid until app is reset, and the next start replaces it.
        o.make_tray = [this](const SettingsReader& config, std::unique_ptr<ui::TrayWindow> window,
                             std::unique_ptr<ui::TrayModelService> models,
                             std::shared_ptr<SimpleAuthManager> auth) {
            auto made = std::make_unique<RecordingTray>(config, std::move(window),
                                                        std::move(models), std::move(auth));
            tray = made.get();
            return made;
        };
        return o;
    }

    // Builds the program without starting it; the test calls run(). The new app is constructed
    // before the assignment destroys an old one, so tests with several starts reset app first, or
    // two programs would exist at once over the same fakes. The zero delay lets the model lists be
    // asked for as soon as the loop runs after the start.
    DorvellaApp& make_app() {
        DorvellaAppOptions o = options();
        o.ai = ai;
        o.model_discovery_delay = 0ms;
        app = std::make_unique<DorvellaApp>(fakes.os(), std::move(o));
        return *app;
    }

    // A login callback as the callback channel delivers it.
    void deliver_callback(const std::string& key, const std::string& user) {
        fakes.channel->push_client(
            testing::FakeClient::message(build_callback_message(key, user, std::nullopt, 1.0)));
    }

    // Stops the program while the fakes, the environment and the members of derived fixtures are
    // still alive. A second shutdown() does nothing, so tests that already shut down need no
    // special care, and those that reset the app leave nothing to do here.
    void TearDown() override {
        if (app) {
            app->shutdown();
        }
        app.reset();
    }

    // Unset for the test, so a gateway address in the shell that runs the tests cannot stand in
    // for the one in the settings. The next members rely on declaration order: temp must exist
    // before the variables that point into it.
    ScopedEnv no_gateway_env_{"AI_GATEWAY_URL", std::nullopt};
    testing::TempDir temp;
    ScopedEnv data_home_{"XDG_DATA_HOME", (temp / "data").string()};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp / "config").string()};
    ScopedEnv state_home_{"XDG_STATE_HOME", (temp / "state").string()};
    // Declared before app so that it is destroyed after it. Tests with several cases assign a
    // fresh FakeOs between starts, which drops all that the earlier case recorded.
    testing::FakeOs fakes;
    AIServiceOptions ai;
    std::unique_ptr<DorvellaApp> app;
    RecordingTray* tray = nullptr;
    std::vector<std::string> opened;
    int dialogs = 0;
    // Whether a tray already existed when the credentials dialog came up; the start is expected to
    // show the dialog first.
    bool dialog_seen_tray = false;
    std::function<void(ui::CredentialsErrorDialog&)> answer_dialog;
};

// --- configuration directory ------------------------------------------------------------------

TEST_F(DorvellaAppTest, ConfigurationDirectoryFollowsTheNearestMarker) {
    struct Case {
        const char* name;
        std::vector<fs::path> markers;  // relative to temp
        fs::path expected;              // relative to temp
        std::string log;
    };
    const fs::path bin = "install/bin";
    // The second case has markers in two folders and expects the one beside the executable, so the
    // search goes from the executable upwards and stops at the first hit. It reaches two folders
    // up: the last case places the marker in the root above install/bin.
    const Case cases[] = {
        {"none", {}, bin, "No config found, using exe directory: "},
        {"beside the executable", {bin, "install"}, bin, "Using exe directory for config: "},
        {"in the parent folder", {"install"}, "install", "Found config in parent directory: "},
        {"in the grandparent folder", {"."}, ".", "Found config in parent directory: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, because a marker left from an earlier case would be found by the next
        // one.
        testing::TempDir root;
        fs::create_directories(root.path() / bin);
        for (const auto& marker : c.markers) {
            testing::write_file(root.path() / marker / CONFIG_MARKER_FILE, "{}");
        }
        // Paths compare by their components, so root/"." is not equal to root although both name
        // the same folder. The "." of the table is therefore replaced by the root itself.
        const fs::path expected = c.expected == "." ? root.path() : root.path() / c.expected;
        LogCapture logs;
        const fs::path chosen = choose_config_directory(root.path() / bin / "dorvella",
                                                        setup_logger(LOGGER, LogCategory::SYSTEM))
                                    .dir;
        const std::string text = logs.text();  // ends the capture: failures print below
        EXPECT_EQ(chosen, expected);
        // Looks for the message followed directly by the chosen path, so a line about another
        // folder does not count.
        EXPECT_NE(text.find(c.log + chosen.string()), std::string::npos) << text;
    }

    // Without an executable path there is nothing to search from: the working directory is used
    // and the failure is logged. The overload of current_path with an error code does not throw.
    std::error_code ec;
    LogCapture logs;
    const fs::path chosen =
        choose_config_directory(std::nullopt, setup_logger(LOGGER, LogCategory::SYSTEM)).dir;
    const std::string text = logs.text();
    EXPECT_EQ(chosen, fs::current_path(ec));
    EXPECT_NE(text.find("Error determining config directory: "), std::string::npos) << text;
}

TEST_F(DorvellaAppTest, SettingsAreReadFromTheMarkedParentFolder) {
    // Only the marker's presence counts. Its content is not valid JSON, yet the folder is chosen
    // and the start succeeds.
    testing::write_file(temp / "install" / CONFIG_MARKER_FILE, "not even JSON");
    testing::write_file(temp / "install" / "settings.toml", WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    EXPECT_EQ(dorvella.config_dir(), temp / "install");
    EXPECT_EQ(*dorvella.config_manager().get("ai_services.ai_gateway_url").as_string(),
              "http://127.0.0.1:9/v1");
    EXPECT_EQ(dorvella.run(), 0);
}

// Settings that another user could have planted or changed never decide where the key goes:
// such a folder is skipped, and without a folder of the user's own the user's settings folder
// is used.
TEST_F(DorvellaAppTest, SettingsFromFoldersOthersCanWriteAreNotUsed) {
    // Each case plants files or permissions under a fresh root, then names the folder that must be
    // chosen and a piece of the log line that gives the reason.
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> plant;
        fs::path expected;  // relative to the temp folder
        const char* log;
    };
    const fs::path bin = "install/bin";
    // Where the user's settings folder lies once XDG_CONFIG_HOME is set to root/config, as the
    // loop does for each case. The expected value is also compared with this path to decide what
    // per_user must be.
    const fs::path user = "config/dorvella";
    const Case cases[] = {
        {"a marker and settings in a world-writable parent",
         [](const fs::path& root) {
             testing::write_file(root / "install" / CONFIG_MARKER_FILE, "{}");
             testing::write_file(root / "install" / "settings.toml", "x = 1\n");
             fs::permissions(root / "install", fs::perms::all);
         },
         // ... and the program's own folder, inside it, could be renamed away by others too.
         user, "Ignoring config marker in "},
        {"a group-writable marker in the parent",
         [](const fs::path& root) {
             testing::write_file(root / "install" / CONFIG_MARKER_FILE, "{}");
             // Adds one bit and keeps the rest. Only the marker file is writable for the group
             // here, not the folder, so the marker is ignored but the program's own folder is
             // still used. In the case above the whole parent is open, and the program's folder is
             // given up too.
             fs::permissions(root / "install" / CONFIG_MARKER_FILE, fs::perms::group_write,
                             fs::perm_options::add);
         },
         bin, "Ignoring config marker in "},
        {"a marker that is a link",
         [](const fs::path& root) {
             testing::write_file(root / "elsewhere.json", "{}");
             // The target is an ordinary file in the same tree, so it is the link itself that
             // disqualifies the marker.
             fs::create_symlink(root / "elsewhere.json", root / "install" / CONFIG_MARKER_FILE);
         },
         bin, "Ignoring config marker in "},
        {"settings beside the program that others can write",
         [](const fs::path& root) {
             testing::write_file(root / "install/bin/settings.toml", "x = 1\n");
             fs::permissions(root / "install/bin/settings.toml", fs::perms::others_write,
                             fs::perm_options::add);
         },
         user, "Using the user's settings folder "},
        {"a program folder others can write",
         [](const fs::path& root) { fs::permissions(root / "install/bin", fs::perms::all); }, user,
         "Using the user's settings folder "},
        {"a program folder inside a folder where others can rename it away",
         [](const fs::path& root) {
             testing::write_file(root / "install/bin/settings.toml", "x = 1\n");
             // Mode 0777 without the sticky bit. Whoever may write to install may also rename bin
             // inside it and put another folder in its place, so strict permissions on bin itself
             // do not help.
             fs::permissions(root / "install", fs::perms::all);
         },
         user, "(above "},
        {"a program folder inside a sticky folder others can write",
         [](const fs::path& root) {
             testing::write_file(root / "install/bin/settings.toml", "x = 1\n");
             // Mode 1777, as on /tmp: with the sticky bit set, users other than the owners cannot
             // rename or delete entries. bin therefore stays where it is, and the same layout that
             // failed in the case above is accepted.
             fs::permissions(root / "install", fs::perms::all | fs::perms::sticky_bit);
         },
         bin, "No config found, using exe directory: "},
        {"an installed program",
         [](const fs::path& root) {
             // Marker and settings both lie beside this executable, and the user's folder is still
             // expected: for an installed program the place decides before the marker does.
             fs::create_directories(root / "usr/lib/dorvella");
             testing::write_file(root / "usr/lib/dorvella/settings.toml", "x = 1\n");
             testing::write_file(root / "usr/lib/dorvella/config.json", "{}");
         },
         user, "Using the user's settings folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        // Replaces the fixture's value for one pass, so the user's settings folder of each case is
        // in its own root.
        ScopedEnv config_home{"XDG_CONFIG_HOME", (root.path() / "config").string()};
        fs::create_directories(root.path() / bin);
        // Runs after install/bin has been created, because the cases set permissions on those
        // folders or place links in them.
        c.plant(root.path());
        // The executable's path depends on the case's name, so renaming that row means changing
        // the text here too. The conversion to std::string makes this a comparison of characters,
        // not of pointers.
        const fs::path exe = std::string(c.name) == "an installed program"
                                 ? root.path() / "usr/lib/dorvella/dorvella-app"
                                 : root.path() / bin / "dorvella";
        LogCapture logs;
        const ConfigDirectory chosen =
            choose_config_directory(exe, setup_logger(LOGGER, LogCategory::SYSTEM));
        const std::string text = logs.text();
        EXPECT_EQ(chosen.dir, root.path() / c.expected);
        // The flag must be true exactly when the user's settings folder was chosen, in every row
        // of the table.
        EXPECT_EQ(chosen.per_user, c.expected == user);
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
        fs::permissions(root.path() / "install", fs::perms::owner_all);  // for the clean-up
    }
}

// An installed program's first start: the example settings are created in the user's folder,
// the start goes on to the credentials dialog, and the URL scheme is left to the package.
TEST_F(DorvellaAppTest, InstalledProgramStartsFromTheExampleSettings) {
    fs::create_directories(temp / "usr/lib/dorvella");
    DorvellaAppOptions o = options();
    o.executable = temp / "usr/lib/dorvella/dorvella-app";
    o.ai = ai;
    LogCapture logs;
    app = std::make_unique<DorvellaApp>(fakes.os(), std::move(o));
    // Checked before run(): the constructor alone has to create the folder and the example file.
    const fs::path settings = temp / "config/dorvella/settings.toml";
    EXPECT_EQ(app->config_dir(), temp / "config/dorvella");
    ASSERT_TRUE(fs::exists(settings));
    // Exactly 0600. The mask drops the set-id and sticky bits, so only the nine read, write and
    // execute bits are compared.
    EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(testing::read_file(settings).find("ai_gateway_url = \"http://localhost:3000/v1\""),
              std::string::npos);

    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(dialogs, 1);  // no key yet: the credentials dialog
    EXPECT_TRUE(fakes.shell->url_schemes().empty());
    EXPECT_NE(logs.text().find("URL scheme is declared by the installed desktop entry"),
              std::string::npos);

    // A second start keeps what the user has edited.
    app->shutdown();
    // The first program is gone before the file is rewritten, so nothing of it can write the
    // settings again. Constructing the second one is enough for the check, since construction is
    // where the example file was created.
    app.reset();
    testing::write_file(settings, WITH_CREDENTIALS);
    DorvellaAppOptions again = options();
    again.executable = temp / "usr/lib/dorvella/dorvella-app";
    app = std::make_unique<DorvellaApp>(fakes.os(), std::move(again));
    EXPECT_EQ(testing::read_file(settings), WITH_CREDENTIALS);
}

// A program installed by the Windows installer (its uninstaller beside the programs, in any
// folder) is an installed one, and its first settings keep the start at login the installer
// wrote; settings that already exist decide it as at every start.
TEST_F(DorvellaAppTest, InstallerProgramKeepsTheInstallersStartAtLoginInNewSettingsOnly) {
    struct Case {
        const char* name;
        bool installer_autostart;
        std::optional<std::string> settings;  // present before the start
        bool expected;
    };
    // The installer's choice counts only while there is no settings file. In the third row the
    // installer said yes and the existing file says no, and the file wins.
    const Case cases[] = {
        {"chosen in the installer", true, std::nullopt, true},
        {"not chosen in the installer", false, std::nullopt, false},
        {"chosen, over settings that say no", true,
         WITH_CREDENTIALS + "[system]\nauto_start = false\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        ScopedEnv config_home{"XDG_CONFIG_HOME", (root.path() / "config").string()};
        const fs::path folder = root.path() / "Programs/Dorvella Tool";
        fs::create_directories(folder);
        // An empty file beside the program is what marks it as installed. The folder lies outside
        // usr/lib and has a space in its name, so its place cannot be what decides here.
        testing::write_file(folder / INSTALLED_MARKER, "");
        const fs::path settings = root.path() / "config/dorvella/settings.toml";
        if (c.settings) {
            fs::create_directories(settings.parent_path());
            testing::write_file(settings, *c.settings);
            // The same mode, 0600, that the program gives a settings file it creates itself, so
            // the result does not depend on the umask of the test run.
            fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
        }
        testing::FakeOs os;
        const std::string program = (folder / "dorvella").string();
        if (c.installer_autostart) {
            // Plays the installer's part. The entry names the program "dorvella", while the
            // executable that starts below is "dorvella-app" in the same folder.
            ASSERT_TRUE(os.shell->set_autostart(true, program));
        }
        DorvellaAppOptions o = options();
        o.executable = folder / "dorvella-app";
        o.ai = ai;
        // Held in a local pointer, so TearDown does not see it and the loop must shut it down
        // itself. The fixture's app stays null meanwhile, also while the credentials dialog
        // callback runs.
        auto installed = std::make_unique<DorvellaApp>(os.os(), std::move(o));
        EXPECT_EQ(installed->config_dir(), root.path() / "config/dorvella");
        EXPECT_EQ(installed->run(), 0);
        EXPECT_EQ(installed->config_manager().get("system.auto_start"), Value(c.expected));
        ASSERT_FALSE(os.shell->autostarts().empty());
        // Looks at the last record, since the installer's own entry may come before it. In the
        // third case the fake is first given true, and the start must then write false.
        EXPECT_EQ(os.shell->autostarts().back().enabled, c.expected);
        EXPECT_TRUE(os.shell->url_schemes().empty());
        installed->shutdown();
        installed.reset();
        // Reads the file with a new ConfigManager, so a value that lives only in memory is not
        // enough. The fallback given to to_bool is the opposite of what is expected: if the key
        // were missing from the file, the comparison would fail.
        if (!c.settings) {
            // What the next start reads.
            EXPECT_EQ(ConfigManager(settings.parent_path(), os.protection)
                          .get("system.auto_start")
                          .to_bool(!c.expected),
                      c.expected);
        }
    }
}

// --- start-up ---------------------------------------------------------------------------------

TEST_F(DorvellaAppTest, StartsInOrderAndRegistersTheUrlScheme) {
    write_settings(WITH_CREDENTIALS);
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    EXPECT_TRUE(dorvella.is_running());

    // The timing scopes, in the order of the start.
    const std::vector<std::pair<const char*, const char*>> scopes = {
        {"CONFIG", "Configuration Loading completed"},
        {"SECURITY", "Authentication Manager Initialization completed"},
        {"AI", "AI Service Initialization completed"},
        {"UI", "System Tray Initialization completed"},
        {"HOTKEY", "Hotkey Manager Initialization completed"},
        {"SECURITY", "URL Scheme Registry Update completed"},
        {"SYSTEM", "Application Initialization completed"},
        {"SYSTEM", "Dorvella Tool started"},
    };
    const std::string& text = logs.text();
    // The search starts at this line, and each later search begins where the last one matched. The
    // table is thus checked as an order, with other lines allowed in between. The two SECURITY
    // scopes show why: authentication must come before the AI services, and the URL scheme after
    // the hotkeys.
    std::size_t at = text.find("Initializing Dorvella Tool...");
    ASSERT_NE(at, std::string::npos);
    for (const auto& [category, message] : scopes) {
        const std::size_t next =
            text.find(std::string("[") + category + "] " + LOGGER + " - INFO - " + message, at);
        ASSERT_NE(next, std::string::npos) << message << "\n" << text;
        at = next;
    }
    EXPECT_TRUE(logs.has("CONFIG", LOGGER, "INFO", "Configuration loaded and validated"));
    EXPECT_TRUE(logs.has("SECURITY", LOGGER, "INFO", "URL scheme registered successfully"));
    EXPECT_TRUE(logs.has("SYSTEM", LOGGER, "INFO", "Application initialized successfully"));
    EXPECT_TRUE(logs.has("SYSTEM", LOGGER, "INFO", "Dorvella Tool started"));
    // Initialization must be reported as finished before the program calls itself started.
    EXPECT_LT(text.find("Application initialized successfully"),
              text.find("Dorvella Tool started"));

    // Exactly one registration, with the executable as an absolute path. The scheme is the one the
    // login's redirect address uses, so the browser can hand its callback to this program.
    EXPECT_EQ(fakes.shell->url_schemes(), (std::vector<testing::FakeShellRegistration::UrlScheme>{
                                              {"zondrel", fs::absolute(exe()).string()}}));
    EXPECT_TRUE(fakes.hook->installed());
    // The callback server opens its channel on a thread of its own.
    EXPECT_TRUE(spin_until([&] { return fakes.channel->server_names().size() == 1u; }));
    EXPECT_TRUE(fakes.quit_signals->installed());
    EXPECT_NE(dorvella.system_tray(), nullptr);
    EXPECT_EQ(dialogs, 0);
}

// A gateway key kept in a keyring that first asks to be unlocked: the start waits for it with
// its event loop running (the unlock prompt is answered meanwhile), so the key is there for the
// credentials check and no credentials dialog comes up.
TEST_F(DorvellaAppTest, TheStartWaitsForKeysInAKeyringThatPromptsFirst) {
    // The settings hold a reference instead of the key. The part after "keyring:" is the name
    // under which the key is put into the fake keyring below.
    write_settings(GATEWAY + "ai_gateway_api_key = \"keyring:ai_services.ai_gateway_api_key\"\n" +
                   LOGIN + HOTKEYS);
    fakes.with_keyring = true;
    fakes.keyring->put("ai_services.ai_gateway_api_key", "cfg-key-from-keyring");
    // In this mode the key is not handed out until release() is called, which the timer below
    // does.
    fakes.keyring->set_mode(testing::FakeSecretStorage::Mode::PROMPTS);
    DorvellaApp& dorvella = make_app();
    // The user unlocks the keyring a moment after the start began.
    QTimer::singleShot(300, [this] { fakes.keyring->release(true); });
    LogCapture logs;
    // The timer that unlocks the keyring can fire only if run() handles events while it waits. A
    // start that blocked the thread would never see the release.
    EXPECT_EQ(dorvella.run(), 0);
    EXPECT_TRUE(
        logs.has("SECURITY", LOGGER, "INFO", "Waiting for API keys from the desktop keyring"));
    EXPECT_EQ(dialogs, 0);
    // The configuration now gives the key itself, no longer the reference that stands in the file.
    EXPECT_EQ(dorvella.config_manager().get("ai_services.ai_gateway_api_key"),
              Value("cfg-key-from-keyring"));
}

// The floating window is not part of the start: it is built when it is first shown (here by
// the hotkey), and shown at once.
TEST_F(DorvellaAppTest, FloatingWindowIsBuiltAtItsFirstShow) {
    write_settings(WITH_CREDENTIALS);
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    // Looks through Qt's own list of top-level widgets. The accessor floating_window() is no use
    // here: other tests get a window from it directly after run(), without any show, so asking it
    // could not prove that none exists.
    const auto windows = [] {
        std::vector<ui::ModularFloatingWindow*> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<ui::ModularFloatingWindow*>(widget)) {
                found.push_back(window);
            }
        }
        return found;
    };
    // Holds left Ctrl and left Alt, presses O and lets go, which is the ctrl+alt+o of HOTKEYS.
    // SWALLOW means that the program took the key and the application in front does not get it.
    // The modifiers are released so that the second press starts from a clean state.
    const auto press_hotkey = [&] {
        fakes.key_state->hold({keys::VK_LCONTROL, keys::VK_LMENU});
        EXPECT_EQ(fakes.hook->press('O'), platform::HookVerdict::SWALLOW);
        fakes.key_state->hold({});
    };
    ASSERT_EQ(dorvella.run(), 0);
    // Gives work that was queued during the start time to run, so a window built a moment later
    // would be noticed as well.
    spin_for(200ms);
    EXPECT_TRUE(windows().empty()) << "the start built the window";

    press_hotkey();
    ASSERT_TRUE(spin_until([&] { return windows().size() == 1 && windows()[0]->isVisible(); }));
    ui::ModularFloatingWindow* window = windows()[0];
    EXPECT_EQ(dorvella.floating_window(), window);
    // Built once: the next show uses the same window.
    window->hide();
    press_hotkey();
    EXPECT_TRUE(spin_until([&] { return window->isVisible(); }));
    EXPECT_EQ(windows().size(), 1u);

    const std::string& text = logs.text();
    // This line may appear once only. The first and the last place where it is found are compared,
    // and they differ as soon as a second show builds another window.
    const std::string built = "[UI] dorvella_app - INFO - Floating Window Initialization completed";
    EXPECT_LT(text.find("Dorvella Tool started"), text.find(built)) << text;
    EXPECT_EQ(text.find(built), text.rfind(built)) << text;
}

// Actions from the command line arrive over the callback channel, as a second launch sends
// them, and do what the hotkey, the tray's menu and its Exit do.
TEST_F(DorvellaAppTest, CommandLineActionsDoWhatTheHotkeyAndTheTrayDo) {
    write_settings(WITH_CREDENTIALS);
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    const auto deliver = [&](const InstanceAction& action) {
        fakes.channel->push_client(testing::FakeClient::message(build_action_message(action)));
    };
    const auto window_shown = [&] {
        return dorvella.floating_window() != nullptr && dorvella.floating_window()->isVisible();
    };

    deliver({InstanceActionKind::Show, ""});
    ASSERT_TRUE(spin_until(window_shown)) << logs.text();
    deliver({InstanceActionKind::Toggle, ""});
    ASSERT_TRUE(spin_until([&] { return !window_shown(); }));
    deliver({InstanceActionKind::Toggle, ""});
    ASSERT_TRUE(spin_until(window_shown));
    // Hidden again so that the next action has to show the window itself; otherwise the wait for
    // the agent could pass with a window left over from the toggle.
    dorvella.floating_window()->hide_window();

    deliver({InstanceActionKind::Agent, "polish"});
    ASSERT_TRUE(spin_until(
        [&] { return window_shown() && dorvella.floating_window()->current_agent() == "polish"; }));
    dorvella.floating_window()->hide_window();
    // An agent that does not exist shows nothing (the log says which agents there are); the
    // channel serves in order, so once the settings are open it has been handled.
    deliver({InstanceActionKind::Agent, "nonesuch"});
    deliver({InstanceActionKind::Settings, ""});
    ASSERT_TRUE(spin_until([&] {
        return dorvella.settings_dialog() != nullptr && dorvella.settings_dialog()->isVisible();
    }));
    // The unknown agent was handled before the settings opened, so a window it had shown would be
    // visible by now.
    EXPECT_FALSE(window_shown());

    // The app is the context object of this connection, so the connection ends when the app is
    // destroyed. Without it, a later test that quits the loop would call into a program that no
    // longer exists.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &dorvella,
                     [&dorvella] { dorvella.shutdown(); });
    // Sent from a timer so that it arrives while exec() is running. A quit requested before the
    // loop starts would not end it.
    QTimer::singleShot(0, [&] { deliver({InstanceActionKind::Quit, ""}); });
    // Turns a quit that never comes into a failure: after ten seconds the loop ends with 99
    // instead of 0, and the test run does not hang.
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    failsafe.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(logs.count("SYSTEM", LOGGER, "INFO", "Shutting down Dorvella Tool..."), 1);
    EXPECT_TRUE(logs.has("SYSTEM", LOGGER, "WARNING",
                         "No agent nonesuch for --agent; known: translation, polish, correction"))
        << logs.text();
}

// Run returns 1 when a step fails that the program cannot do without: valid settings or the
// keyboard hook. A single hotkey that cannot be registered is a lesser matter and leaves the
// program running, as a later test shows.
TEST_F(DorvellaAppTest, StartStopsWhereTheStartMustStop) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;  // nothing: no settings.toml at all
        bool hook_fails;
        const char* category;
        const char* error;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, false, "SECURITY",
         "Configuration validation failed - check .env file"},
        {"no gateway address", LOGIN + HOTKEYS, false, "SECURITY",
         "Configuration validation failed - check .env file"},
        {"hook cannot be installed", WITH_CREDENTIALS, true, "HOTKEY",
         "Failed to enable hotkey manager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The install folder belongs to the whole test, so the settings of the case before must
        // go, or "no settings file" would depend on the order of the rows.
        fs::remove(exe_dir() / "settings.toml");
        if (c.settings) {
            write_settings(*c.settings);
        }
        // The app of the previous case has already been reset, so nothing still uses the old
        // fakes. The new ones have no failure set and no registrations recorded.
        fakes = testing::FakeOs{};
        if (c.hook_fails) {
            fakes.hook->fail_installs(platform::OsError{5, "XOpenDisplay", "no display"});
        }
        LogCapture logs;
        DorvellaApp& dorvella = make_app();
        EXPECT_EQ(dorvella.run(), 1);
        EXPECT_TRUE(logs.has(c.category, LOGGER, "ERROR", c.error)) << logs.text();
        EXPECT_FALSE(logs.has("SYSTEM", LOGGER, "INFO", "Dorvella Tool started"));
        // Nothing after the stop was made.
        EXPECT_TRUE(fakes.shell->url_schemes().empty());
        EXPECT_TRUE(fakes.channel->server_names().empty());
        // Destroyed without a shutdown() call, since these starts never completed. The next case
        // needs app empty before it builds its own.
        app.reset();
    }
}

TEST_F(DorvellaAppTest, FailedUrlSchemeRegistrationIsLoggedAndTheStartGoesOn) {
    struct Case {
        platform::OsError error;
        std::string log;
    };
    // Access denied has a message of its own; other errors share the general one. Both show the
    // error as a triple of code, function and text, so the second row must read (31, 'rename',
    // 'disk full').
    const Case cases[] = {
        {{platform::ERROR_CODE_ACCESS_DENIED, "RegCreateKeyExW", "Access is denied."},
         "Registry access denied for URL scheme registration: (5, 'RegCreateKeyExW', 'Access "
         "is denied.')"},
        {{platform::ERROR_CODE_GEN_FAILURE, "rename", "disk full"},
         "Error in URL scheme registration: (31, 'rename', 'disk full')"},
    };
    write_settings(WITH_CREDENTIALS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        fakes = testing::FakeOs{};
        fakes.shell->register_answer = c.error;
        LogCapture logs;
        DorvellaApp& dorvella = make_app();
        EXPECT_EQ(dorvella.run(), 0);
        EXPECT_TRUE(logs.has("SECURITY", LOGGER, "ERROR", c.log)) << logs.text();
        EXPECT_FALSE(logs.has("SECURITY", LOGGER, "INFO", "URL scheme registered successfully"));
        EXPECT_TRUE(logs.has("SYSTEM", LOGGER, "INFO", "Dorvella Tool started"));
        // This program did start, so it is shut down properly before the next pass replaces the
        // fakes beneath it.
        app->shutdown();
        app.reset();
    }
}

TEST_F(DorvellaAppTest, UnavailableHotkeyIsToldThroughTheTray) {
    write_settings(WITH_CREDENTIALS);
    // Marks ctrl+alt+o, the hotkey of the settings, as taken by another application. The hook
    // itself can still be installed, so the start succeeds and only this hotkey is missing.
    fakes.hook->hold_elsewhere({{platform::KEY_MODIFIER_CTRL | platform::KEY_MODIFIER_ALT, 'O'}});
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // The message may come after run() has returned, so the loop has to run before the list is
    // read.
    ASSERT_TRUE(spin_until([&] { return !tray->messages.empty(); }));
    EXPECT_EQ(tray->messages[0].title, "Hotkey Unavailable");
    EXPECT_NE(tray->messages[0].text.find("Another application already uses ctrl+alt+o"),
              std::string::npos)
        << tray->messages[0].text;
}

// --- credentials and login ----------------------------------------------------------------------

TEST_F(DorvellaAppTest, WithoutCredentialsTheDialogComesFirstAndLoginReachesTheFacade) {
    write_settings(WITHOUT_CREDENTIALS);
    // Clicks the button without running the dialog. click() calls the connected handlers directly,
    // so the login has been requested by the time the callback returns.
    answer_dialog = [](ui::CredentialsErrorDialog& dialog) { dialog.login_button()->click(); };
    DorvellaApp& dorvella = make_app();
    // Held by pointer so that this capture can be ended before the next begins. The start's lines
    // and those of the callback are checked separately.
    auto start_logs = std::make_unique<LogCapture>();
    ASSERT_EQ(dorvella.run(), 0);
    const std::string start_text = start_logs->text();
    start_logs.reset();
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(dialog_seen_tray);  // shown before the tray existed
    ASSERT_EQ(opened.size(), 1u);
    // Built from frontend_url of the settings. The redirect address uses the scheme registered at
    // start, which is how the answer finds its way back from the browser.
    EXPECT_EQ(opened[0],
              "http://127.0.0.1:9/login?from=windows&redirect_uri=zondrel://auth/callback");
    EXPECT_LT(start_text.find("[UI] dorvella_app - INFO - Showing credentials error dialog"),
              start_text.find("System Tray Initialization completed"));
    EXPECT_NE(start_text.find("[SECURITY] dorvella_app - INFO - Login requested from "
                              "credentials dialog"),
              std::string::npos);
    // Opening the browser is not yet a login. Without a key there are no models, so models found
    // after the callback must come from it.
    EXPECT_TRUE(dorvella.ai_service_manager()->get_initialized_models().empty());

    // The browser's callback arrives on the server's thread; the rest runs on this one.
    LogCapture logs;
    deliver_callback("sk-from-login", "alice");
    // The account is signed in on the server's thread before it logs the callback's end, and
    // the tray's menu may also be filled by the model lists asked for at start: the login's
    // handling is over once this thread, in one go, has given the AI services their models.
    ASSERT_TRUE(spin_until([&] {
        return dorvella.auth_manager()->is_authenticated() &&
               !dorvella.ai_service_manager()->get_initialized_models().empty() &&
               !tray->model_actions().empty();
    }));
    EXPECT_FALSE(dorvella.ai_service_manager()->get_initialized_models().empty());
    const std::string& text = logs.text();
    const std::size_t processed = text.find("Authentication callback processed successfully");
    const std::size_t updated = text.find("AI service updated with new API key");
    const std::size_t tray_updated = text.find("System tray auth status updated");
    ASSERT_NE(processed, std::string::npos) << text;
    ASSERT_NE(updated, std::string::npos) << text;
    ASSERT_NE(tray_updated, std::string::npos) << text;
    // The callback must have been accepted before the key reaches the AI services, and these must
    // be ready before the tray shows the new state, since the tray's menu is filled from their
    // models.
    EXPECT_LT(processed, updated);
    EXPECT_LT(updated, tray_updated);
    EXPECT_EQ(dialogs, 1);  // the facade found credentials this time
    // The key is searched for in everything logged while the login was handled; no line may
    // contain it.
    EXPECT_EQ(text.find("sk-from-login"), std::string::npos);
}

TEST_F(DorvellaAppTest, CallbacksThatAreNotTakenChangeNothing) {
    struct Case {
        const char* name;
        bool login_first;
        std::string key;
        bool told_ignored;
    };
    // Two reasons for refusal that the user sees differently. A good key without a login in
    // progress is ignored with a tray message. A key with a control character, sent while a login
    // is in progress, fails without one. Both leave the user signed out and log the same error.
    const Case cases[] = {
        {"no login was started", false, "sk-1", true},
        {"a key the session loader would reject", true, "sk-\x01", false},
    };
    write_settings(WITH_CREDENTIALS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = testing::FakeOs{};
        LogCapture logs;
        DorvellaApp& dorvella = make_app();
        ASSERT_EQ(dorvella.run(), 0);
        if (c.login_first) {
            ASSERT_TRUE(dorvella.auth_manager()->login());
        }
        // Taken after the start, so that messages from the start itself are not counted as the
        // answer to the callback.
        const std::size_t messages_before = tray->messages.size();
        deliver_callback(c.key, "mallory");
        // Waits for the channel to serve the callback; the short spin after it lets work that was
        // passed to this thread finish. Without both, the checks that nothing changed could pass
        // simply because nothing had been handled yet.
        ASSERT_TRUE(fakes.channel->wait_served(1));
        spin_for(100ms);
        EXPECT_FALSE(dorvella.auth_manager()->is_authenticated());
        EXPECT_TRUE(
            logs.has("SYSTEM", LOGGER, "ERROR", "Failed to process authentication callback"))
            << logs.text();
        EXPECT_FALSE(logs.has("AI", LOGGER, "INFO", "AI service updated with new API key"));
        if (c.told_ignored) {
            ASSERT_EQ(tray->messages.size(), messages_before + 1);
            EXPECT_EQ(tray->messages.back().title, ui::SystemTray::LOGIN_IGNORED_TITLE);
            EXPECT_EQ(tray->messages.back().text, ui::SystemTray::LOGIN_IGNORED_MESSAGE);
        } else {
            EXPECT_EQ(tray->messages.size(), messages_before);
        }
        app->shutdown();
        app.reset();
    }
}

// --- quitting ---------------------------------------------------------------------------------

TEST_F(DorvellaAppTest, ShutdownRunsOnceAndReleasesEverything) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // Asking for the window also brings it into being, so there is one whose visibility can be
    // checked after the shutdown.
    ASSERT_NE(dorvella.floating_window(), nullptr);
    LogCapture logs;
    // Two calls in a row, as happens when a quit path and a later clean-up both shut down. The log
    // counts below show that the second one does no work.
    dorvella.shutdown();
    dorvella.shutdown();
    EXPECT_EQ(logs.count("SYSTEM", LOGGER, "INFO", "Shutting down Dorvella Tool..."), 1);
    EXPECT_EQ(logs.count("SYSTEM", LOGGER, "INFO", "Application shutdown complete"), 1);
    EXPECT_FALSE(dorvella.is_running());
    EXPECT_FALSE(fakes.hook->installed());
    EXPECT_FALSE(dorvella.single_instance()->is_server_running());
    EXPECT_FALSE(dorvella.floating_window()->isVisible());
    EXPECT_FALSE(fakes.quit_signals->installed());
    // A callback after shutdown reaches nobody.
    deliver_callback("sk-late", "alice");
    spin_for(100ms);
    EXPECT_FALSE(dorvella.auth_manager()->is_authenticated());
}

// SIGTERM and SIGINT end the event loop like the tray's "Exit"; shutdown runs once, from the
// application's about-to-quit as in the program.
TEST_F(DorvellaAppTest, QuitSignalEndsTheLoopAndShutsDownOnce) {
    write_settings(WITH_CREDENTIALS);
    for (int signal_number : {platform::QUIT_SIGNAL_TERM, platform::QUIT_SIGNAL_INT}) {
        SCOPED_TRACE(signal_number);
        fakes = testing::FakeOs{};
        LogCapture logs;
        DorvellaApp& dorvella = make_app();
        ASSERT_EQ(dorvella.run(), 0);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &dorvella,
                         [&dorvella] { dorvella.shutdown(); });
        // The delay lets exec() start first, so the signal meets a running loop as it would in the
        // program.
        QTimer::singleShot(50, [&] { fakes.quit_signals->deliver(signal_number); });
        QTimer failsafe;
        failsafe.setSingleShot(true);
        QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        failsafe.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_EQ(logs.count("SYSTEM", LOGGER, "INFO", "Shutting down Dorvella Tool..."), 1);
        EXPECT_FALSE(fakes.hook->installed());
        EXPECT_FALSE(fakes.quit_signals->installed());
        // No shutdown() here: the about-to-quit handler has already done it, and the log count
        // above would have shown a second one.
        app.reset();
    }
}

TEST_F(DorvellaAppTest, QuitSignalDuringTheCredentialsDialogStopsTheStart) {
    write_settings(WITHOUT_CREDENTIALS);
    // This callback runs the dialog for real. exec() has an event loop of its own, and the timer
    // set just before it fires inside that loop, which puts the signal in the middle of the start.
    answer_dialog = [this](ui::CredentialsErrorDialog& dialog) {
        QTimer::singleShot(50, [this] { fakes.quit_signals->deliver(platform::QUIT_SIGNAL_TERM); });
        dialog.exec();  // closed by the signal, not by a button
    };
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    // A start broken off by a signal returns 1 like a failed one, so the caller does not go on
    // into its event loop.
    EXPECT_EQ(dorvella.run(), 1);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(opened.empty());
    // Counted before TearDown calls shutdown() again, so this one entry comes from the signal.
    EXPECT_EQ(logs.count("SYSTEM", LOGGER, "INFO", "Shutting down Dorvella Tool..."), 1);
    EXPECT_FALSE(logs.has("SYSTEM", LOGGER, "INFO", "Dorvella Tool started"));
    EXPECT_FALSE(fakes.hook->installed());
}

// --- settings routing -------------------------------------------------------------------------

// The settings dialog of a started program, opened from the tray, with its message boxes
// answered silently.
ui::SettingsDialog& open_settings(DorvellaApp& dorvella, ui::SystemTray& tray) {
    emit tray.show_settings_requested();
    ui::SettingsDialog* dialog = dorvella.settings_dialog();
    // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a reference.
    EXPECT_NE(dialog, nullptr);
    dialog->set_prompts(ui::DialogPrompts{
        .warning = [](QWidget*, const QString&, const QString&) {},
        .information = [](QWidget*, const QString&, const QString&) {},
        .question = [](QWidget*, const QString&, const QString&) { return true; },
        .choose_file = [](QWidget*, const QString&, const QString&, const QString&,
                          bool) { return QString(); },
    });
    return *dialog;
}

TEST_F(DorvellaAppTest, TheTrayOpensOneSettingsDialogAndAnAppliedHotkeyIsRegisteredAtOnce) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    EXPECT_EQ(dorvella.settings_dialog(), nullptr);
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    EXPECT_TRUE(dialog.isVisible());
    // Hidden, not destroyed: the second request must bring back the same object, and the address
    // compared below proves it.
    dialog.hide();
    emit tray->show_settings_requested();
    EXPECT_EQ(dorvella.settings_dialog(), &dialog);
    EXPECT_TRUE(dialog.isVisible());

    KeystrandHotkeyManager* hotkeys = dorvella.hotkey_manager();
    ASSERT_TRUE(hotkeys->is_registered("ctrl+alt+o"));
    // Before Apply the emitted changes leave the registration as it is.
    dialog.hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW)->setText("ctrl+shift+k");
    EXPECT_TRUE(hotkeys->is_registered("ctrl+alt+o"));
    LogCapture logs;
    dialog.apply_button()->click();
    EXPECT_TRUE(hotkeys->is_registered("ctrl+shift+k"));
    EXPECT_FALSE(hotkeys->is_registered("ctrl+alt+o"));
    // One Apply gives one notice for the section.
    EXPECT_EQ(logs.count("CONFIG", "settings_store", "INFO", "Settings section changed: hotkeys"),
              1);
}

TEST_F(DorvellaAppTest, OpenSettingsInTheCredentialsDialogShowsTheProviderKeysTab) {
    write_settings(WITHOUT_CREDENTIALS);
    // The click happens during the start, before the tray exists, yet the dialog has to be open
    // once run() has returned.
    answer_dialog = [](ui::CredentialsErrorDialog& dialog) { dialog.settings_button()->click(); };
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ui::SettingsDialog* dialog = dorvella.settings_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->tab_widget()->tabText(dialog->tab_widget()->currentIndex()),
              QStringLiteral("Provider Keys"));
    EXPECT_TRUE(
        logs.has("UI", LOGGER, "INFO", "⚙️ Settings requested from credentials dialog"));
}

TEST_F(DorvellaAppTest, TheAccountPageFollowsAnAcceptedLogin) {
    write_settings(WITHOUT_CREDENTIALS);
    answer_dialog = [](ui::CredentialsErrorDialog& dialog) { dialog.login_button()->click(); };
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // Opened before the callback arrives, so the test covers a page that is already on the screen
    // and must update itself.
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    EXPECT_EQ(dialog.auth_page->status_label()->text(), QStringLiteral("Not Logged In"));
    LogCapture logs;
    deliver_callback("sk-from-login", "alice");
    // The callback is received on the server's thread, so the label changes only once this thread
    // has handled events.
    ASSERT_TRUE(spin_until(
        [&] { return dialog.auth_page->status_label()->text() == QStringLiteral("Logged In"); }));
    EXPECT_TRUE(logs.has("UI", LOGGER, "INFO", "Settings dialog auth status updated"));
    EXPECT_EQ(dialog.auth_page->username_label()->text(), QStringLiteral("Username: alice"));
}

TEST_F(DorvellaAppTest, StartAtLoginFollowsTheSettingAtEachStartAndEachApply) {
    write_settings(WITH_CREDENTIALS + "[system]\nauto_start = true\n");
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    const std::string executable = fs::absolute(exe()).string();
    using Autostart = testing::FakeShellRegistration::Autostart;
    // The fake keeps every call. The start writes one entry for the setting, and the Apply below
    // adds a second with false, so the list shows both that each happened and that neither
    // happened twice.
    EXPECT_EQ(fakes.shell->autostarts(), (std::vector<Autostart>{{true, executable}}));

    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    dialog.general_page->auto_start_checkbox()->setChecked(false);
    dialog.apply_button()->click();
    EXPECT_EQ(fakes.shell->autostarts(),
              (std::vector<Autostart>{{true, executable}, {false, executable}}));
    EXPECT_EQ(dorvella.config_manager().get("system.auto_start"), Value(false));
}

TEST_F(DorvellaAppTest, AChangeThatConcernsNoRunningPartOnlyLogs) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // Makes sure that a window exists. Without one, the missing line about updating it would prove
    // nothing.
    ASSERT_NE(dorvella.floating_window(), nullptr);
    LogCapture logs;
    // Commits straight to the store, without the dialog, so only the routing of the change is
    // tested here.
    ASSERT_TRUE(dorvella.settings_store().commit({{"system.debug_mode", Value(true)}}).ok);
    EXPECT_TRUE(logs.has("CONFIG", "settings_store", "INFO", "Settings section changed: system"));
    EXPECT_EQ(logs.text().find("Updating AI service settings"), std::string::npos);
    EXPECT_EQ(logs.text().find("Updating floating window settings"), std::string::npos);
}

// The window follows the store itself: a theme committed while the program runs is its look at
// once (the window fills itself in the light theme's colour before a compositor is asked).
TEST_F(DorvellaAppTest, AThemeCommittedWhileRunningReachesTheWindow) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ui::ModularFloatingWindow* window = dorvella.floating_window();
    ASSERT_NE(window, nullptr);
    // Without compositing the window paints an opaque background, and that colour can be compared
    // exactly.
    window->renderer()->set_compositing(false);
    EXPECT_EQ(window->renderer()->opaque_background(), QColor(17, 24, 39));
    ASSERT_TRUE(
        dorvella.settings_store().commit({{"ui.floating_window.theme", Value("light")}}).ok);
    EXPECT_EQ(window->renderer()->opaque_background(), QColor(243, 244, 246));
}

// The interface's language of the settings: the tray's menu and message and the floating
// window (its fixed texts and the failure it shows, made in English by the chat client) read
// Chinese under "zh_CN", and English again at once when the setting changes, with no restart.
TEST_F(DorvellaAppTest, TheTrayAndTheWindowFollowTheInterfaceLanguage) {
    write_settings(WITH_CREDENTIALS + "[ui]\nlanguage = \"zh_CN\"\n");
    // Another application holds the main hotkey: the tray says so, in Chinese.
    fakes.hook->hold_elsewhere({{platform::KEY_MODIFIER_CTRL | platform::KEY_MODIFIER_ALT, 'O'}});
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(spin_until([&] { return !tray->messages.empty(); }));
    EXPECT_EQ(tray->messages[0].title, "热键不可用");
    EXPECT_EQ(tray->messages[0].text,
              "另一个应用程序已在使用 ctrl+alt+o；在该应用程序释放它之前，此热键不起作用。 "
              "点击此处打开设置。");
    ui::ModularFloatingWindow* window = dorvella.floating_window();
    ASSERT_NE(window, nullptr);
    // The gateway of the settings listens nowhere: the call fails.
    window->show_at_cursor(true);
    // Setting the text starts the processing, whose failure the test needs: the error shown in the
    // window is one of the translated texts.
    window->set_text(QStringLiteral("hello"));
    ASSERT_TRUE(spin_until([&] { return window->model().result_kind() == ui::ResultKind::ERROR; },
                           10000ms));

    const auto menu_texts = [&] {
        QStringList out;
        for (QAction* action : tray->tray_menu()->actions()) {
            if (!action->isSeparator()) {
                out << action->text();
            }
        }
        return out;
    };
    // The text is read by a function each time it is checked, so one table serves before and after
    // each change of language. The expected strings are made once, when the table is built.
    struct Shown {
        const char* what;
        std::function<QString()> text;
        QString english;
        QString chinese;
    };
    // A reference to the window's widgets, used through all changes of language: the same widgets
    // must take new texts.
    const ui::FloatingWindowWidgets& w = window->widgets();
    // Either language's colon.
    const QRegularExpression colon(QStringLiteral("[:：]"));
    const std::vector<Shown> table = {
        {"tray menu", [&] { return menu_texts().join(QLatin1Char('|')); },
         QStringLiteral("Show Floating Window|Recent Answers|Switch Model|Settings...|About|Exit"),
         QStringLiteral("显示浮动窗口|最近的回答|切换模型|设置...|关于|退出")},
        {"placeholder", [&] { return w.input->placeholderText(); },
         QStringLiteral("Click here and type the text to translate"),
         QStringLiteral("点击输入需要翻译的内容")},
        {"microphone", [&] { return w.voice_button->toolTip(); },
         QStringLiteral("Dictate: click (or press %1) and speak")
             .arg(QString::fromStdString(dorvella.settings_store().get<keys::VoiceHotkey>())),
         QStringLiteral("听写：点击（或按 %1）后说话")
             .arg(QString::fromStdString(dorvella.settings_store().get<keys::VoiceHotkey>()))},
        {"clear", [&] { return w.clear_button->toolTip(); },
         QStringLiteral("Clear content and return to initial state"),
         QStringLiteral("清除内容并回到初始状态")},
        // The chat client's own words after the translated beginning.
        {"failure", [&] { return window->processed_text().section(colon, 0, 0); },
         QStringLiteral("The model could not be reached"), QStringLiteral("无法连接模型")},
    };
    // Compares every row in one language. The row's name is printed on a failure, since the
    // mismatched texts alone would not say which part of the interface they belong to.
    const auto expect_all = [&](bool chinese) {
        for (const Shown& shown : table) {
            EXPECT_EQ(shown.text().toStdString(),
                      (chinese ? shown.chinese : shown.english).toStdString())
                << shown.what;
        }
    };
    SCOPED_TRACE("zh_CN at the start");
    expect_all(true);
    // All that follows the first colon. For a text like "A: b: c", section 0 is "A" and this is "
    // b: c". The detail stays as the chat client wrote it, so it must be the same after the switch
    // to English.
    const QString failure_detail = window->processed_text().section(colon, 1);
    EXPECT_FALSE(failure_detail.isEmpty()) << window->processed_text().toStdString();

    ASSERT_TRUE(dorvella.settings_store().commit({{"ui.language", Value("en")}}).ok);
    QCoreApplication::processEvents();  // the translator's LanguageChange is posted
    SCOPED_TRACE("en");
    expect_all(false);
    // The same failure, only its beginning in the other language.
    EXPECT_TRUE(window->processed_text().endsWith(failure_detail))
        << window->processed_text().toStdString();

    // Back to the first language, to show that texts are looked up anew each time and a
    // translation is not lost by switching it off.
    ASSERT_TRUE(dorvella.settings_store().commit({{"ui.language", Value("zh_CN")}}).ok);
    QCoreApplication::processEvents();
    SCOPED_TRACE("zh_CN again");
    expect_all(true);
}

TEST_F(DorvellaAppTest, AnAppliedPromptAndAnAgentOfTheSettingsReachTheFacade) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    // The new agent becomes the one being edited: the prompt set on the next line ends up in
    // "summary", as the configuration checked below shows.
    ASSERT_TRUE(dialog.agent_page->add_agent("summary", "Summary"));
    dialog.agent_page->prompt_edit()->setPlainText("Summarize.");
    dialog.apply_button()->click();
    const std::vector<std::string> agents = dorvella.ai_service_manager()->get_available_agents();
    EXPECT_EQ(agents, (std::vector<std::string>{"translation", "polish", "correction", "summary"}));
    // The window's selector offers it after the built-in agents.
    QComboBox* selector = dorvella.floating_window()->widgets().agent_selector;
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->count(), 4);
    EXPECT_EQ(selector->itemData(3).toString(), QStringLiteral("summary"));
    EXPECT_TRUE(selector->itemText(3).endsWith(QStringLiteral("Summary")));
    // Name and prompt come from the page; the temperature and the token limit were not entered and
    // are filled in with defaults.
    EXPECT_EQ(dorvella.ai_service_manager()->agent_manager().get_agent_config("summary"),
              (ValueMap{{"name", "Summary"},
                        {"enabled", true},
                        {"prompt", "Summarize."},
                        {"temperature", 0.3},
                        {"max_tokens", 1000}}));
}

TEST_F(DorvellaAppTest, AHotkeyThatCannotBeRegisteredLeavesTheProgramRunningWithATrayMessage) {
    // "nokey" is no key name, so this hotkey fails when it is read. That differs from the hook
    // failing to install, which stops the start.
    write_settings(GATEWAY + GATEWAY_KEY + LOGIN +
                   "[hotkeys]\nshow_floating_window = \"ctrl+nokey\"\n");
    LogCapture logs;
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    EXPECT_TRUE(dorvella.is_running());
    EXPECT_TRUE(logs.has("SYSTEM", LOGGER, "INFO", "Dorvella Tool started"));
    EXPECT_NE(dorvella.single_instance(), nullptr);  // the start went on past the hotkeys
    // One message only, though the program has other hotkeys: the voice hotkey is registered
    // without trouble.
    ASSERT_EQ(tray->messages.size(), 1u);
    EXPECT_EQ(tray->messages[0].title, "Hotkey Unavailable");
    EXPECT_NE(tray->messages[0].text.find("ctrl+nokey"), std::string::npos)
        << tray->messages[0].text;
    EXPECT_NE(tray->messages[0].text.find("\"nokey\" is not a key name"), std::string::npos)
        << tray->messages[0].text;

    // The message leads to the Hotkeys page, where a working hotkey mends it at once.
    ASSERT_NE(tray->tray_icon(), nullptr);
    // Plays the user's click on the balloon; the icon's signal is sent by hand since nothing is
    // shown on a screen.
    emit tray->tray_icon()->messageClicked();
    ui::SettingsDialog* dialog = dorvella.settings_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->tab_widget()->currentWidget(), dialog->hotkey_page);
    dialog->hotkey_page->hotkey_field(HotkeyAction::SHOW_FLOATING_WINDOW)->setText("ctrl+alt+n");
    dialog->apply_button()->click();
    EXPECT_TRUE(dorvella.hotkey_manager()->is_registered("ctrl+alt+n"));
    // Beside it, the default voice hotkey (win+alt+v).
    EXPECT_EQ(fakes.hook->combinations(),
              (std::vector<platform::KeyCombination>{
                  {platform::KEY_MODIFIER_CTRL | platform::KEY_MODIFIER_ALT, 'N'},
                  {platform::KEY_MODIFIER_WIN | platform::KEY_MODIFIER_ALT, 'V'}}));
}

TEST_F(DorvellaAppTest, EditingAPromptLeavesTheHotkeysAlone) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    // Count after the start and the opening of the dialog, so any message caused by editing or
    // Apply would raise it.
    const auto messages_before = tray->messages.size();
    {
        // Every keystroke of a prompt reaches nothing that runs.
        LogCapture editing;
        // Several steps of typing, each of which makes the page report a change. Until Apply, none
        // may reach the store or the hotkeys.
        for (const char* text : {"S", "Sh", "Sho", "Short answers."}) {
            dialog.agent_page->prompt_edit()->setPlainText(text);
        }
        const std::string edited = editing.text();
        EXPECT_EQ(edited.find("Settings section changed"), std::string::npos) << edited;
        EXPECT_EQ(edited.find("hotkeys unregistered"), std::string::npos) << edited;
    }
    LogCapture logs;
    dialog.apply_button()->click();
    // Only the agents section is announced. The hotkeys are left registered, not taken down and
    // set again, which would leave a moment in which they do not work.
    EXPECT_EQ(logs.count("CONFIG", "settings_store", "INFO", "Settings section changed: agents"),
              1);
    EXPECT_EQ(logs.text().find("hotkeys unregistered"), std::string::npos) << logs.text();
    EXPECT_EQ(logs.text().find("Hotkey registered"), std::string::npos) << logs.text();
    EXPECT_TRUE(dorvella.hotkey_manager()->is_registered("ctrl+alt+o"));
    EXPECT_EQ(tray->messages.size(), messages_before);
    EXPECT_EQ(dorvella.config_manager().get("agents.translation.prompt"), Value("Short answers."));
}

TEST_F(DorvellaAppTest, AnAgentsHotkeyAppliedIsRegisteredAndOneThatTakesAnotherIsRefused) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    QString refused;
    // Replaces the silent prompts of open_settings, so the text of the warning can be checked
    // instead of being thrown away.
    dialog.set_prompts(ui::DialogPrompts{
        .warning = [&](QWidget*, const QString&, const QString& text) { refused = text; },
        .information = [](QWidget*, const QString&, const QString&) {},
        .question = [](QWidget*, const QString&, const QString&) { return true; },
        .choose_file = [](QWidget*, const QString&, const QString&, const QString&,
                          bool) { return QString(); },
    });
    ui::AgentSettingsPage& page = *dialog.agent_page;
    // Chosen by the identifier stored with the entry, not by its label or position, which may
    // change.
    page.agent_combo()->setCurrentIndex(page.agent_combo()->findData(QStringLiteral("polish")));

    // The main hotkey's combination: refused, naming both, and nothing changes.
    page.hotkey_field()->setText(QStringLiteral("Ctrl+Alt+O"));
    dialog.apply_button()->click();
    // The hotkey was typed as Ctrl+Alt+O and the settings have ctrl+alt+o. They must count as the
    // same combination, so the comparison cannot be one of plain text.
    EXPECT_TRUE(refused.contains(QStringLiteral(
        "Hotkey conflict: 'Ctrl+Alt+O' is used by both the main hotkey and the hotkey of agent "
        "polish")))
        << refused.toStdString();
    // An empty Value: the refused Apply has stored nothing for this agent.
    EXPECT_EQ(dorvella.config_manager().get("agents.polish.hotkey"), Value());

    page.hotkey_field()->setText(QStringLiteral("ctrl+alt+p"));
    dialog.apply_button()->click();
    EXPECT_EQ(dorvella.config_manager().get("agents.polish.hotkey"), Value("ctrl+alt+p"));
    EXPECT_TRUE(dorvella.hotkey_manager()->is_registered("ctrl+alt+p"));
    EXPECT_TRUE(dorvella.hotkey_manager()->is_registered("ctrl+alt+o"));
}

TEST_F(DorvellaAppTest, LogoutInTheSettingsTakesTheGatewaysModelsAwayAtOnce) {
    write_settings(WITHOUT_CREDENTIALS);
    answer_dialog = [](ui::CredentialsErrorDialog& dialog) { dialog.login_button()->click(); };
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // The dialog's Login button was clicked during the start, so a login is in progress and this
    // callback is accepted.
    deliver_callback("sk-from-login", "alice");
    ASSERT_TRUE(spin_until([&] { return !tray->model_actions().empty(); }));
    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    ASSERT_EQ(dialog.auth_page->auth_button()->text(), QStringLiteral("Logout"));

    dialog.auth_page->auth_button()->click();
    // Checked without running the event loop in between: when the click returns, the account, the
    // tray's models and the agents must already be gone.
    EXPECT_FALSE(dorvella.auth_manager()->is_authenticated());
    EXPECT_TRUE(tray->model_actions().empty());
    EXPECT_TRUE(dorvella.ai_service_manager()->get_initialized_models().empty());
    EXPECT_TRUE(dorvella.ai_service_manager()->get_available_agents().empty());
    // With no model to ask, the text comes back unchanged instead of an error.
    EXPECT_EQ(dorvella.ai_service_manager()->process_text("你好", "translation"), "你好");

    // A new login brings them back.
    ASSERT_TRUE(dorvella.auth_manager()->login());
    deliver_callback("sk-again", "alice");
    EXPECT_TRUE(spin_until([&] { return !tray->model_actions().empty(); }));
}

// The provider's endpoint is a local chat server; the gateway has no key, so without a provider
// key nothing can be processed.
class ProviderKeyAppTest : public DorvellaAppTest {
protected:
    // The addresses go into the inherited ai options, which make_app() copies later, so setting
    // them here is early enough. Each provider gets its own path on the one server, and no request
    // goes to a real service.
    ProviderKeyAppTest() {
        ai.provider_addresses = {{"deepseek", provider.base_url()},
                                 {"openai", provider.base_url() + "/v1"},
                                 {"qwen", provider.base_url() + "/qwen/v1"}};
    }
    testing::ChatTestServer provider;
};

TEST_F(ProviderKeyAppTest, AKeyAppliedInTheDialogIsUsedByTheNextTextWithoutARestart) {
    write_settings(WITHOUT_CREDENTIALS + "[agents.translation]\ntemperature = 0.2\n");
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    AIServiceManager& facade = *dorvella.ai_service_manager();
    // No model yet: the input comes back as it was, and the count below proves that the server was
    // not asked.
    EXPECT_EQ(facade.process_text("你好", "translation"), "你好");
    EXPECT_EQ(provider.request_count(), 0u);

    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    dialog.provider_keys_page->provider_widget("openai")->set_key("sk-applied-key-1");
    // The key has been typed but not applied, so the running services must not know it yet.
    EXPECT_EQ(facade.process_text("你好", "translation"), "你好") << "not before Apply";
    dialog.apply_button()->click();

    // The tray's model menu and the window's agents follow at once.
    EXPECT_TRUE(tray->model_actions().contains("gpt-4o-mini"));
    EXPECT_FALSE(tray->model_actions().contains("deepseek-chat"));
    EXPECT_EQ(facade.get_available_agents(),
              (std::vector<std::string>{"translation", "polish", "correction"}));

    // The reply is queued before the call, because process_text waits for the answer.
    provider.enqueue(testing::ChatReply::text("Hello"));
    EXPECT_EQ(facade.process_text("你好", "translation"), "Hello");
    ASSERT_EQ(provider.request_count(), 1u);
    const auto request = provider.requests()[0];
    EXPECT_EQ(request.header("authorization"), "Bearer sk-applied-key-1");
    const auto body = request.json();
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    // The built-in agent's own instructions, and its temperature; no token limit is set.
    EXPECT_EQ(body["messages"][0]["content"], std::string(builtin_agent("translation")->prompt));
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_FALSE(body.contains("max_tokens"));

    // Removing the key takes the models away again.
    dialog.provider_keys_page->provider_widget("openai")->set_key("");
    dialog.apply_button()->click();
    EXPECT_FALSE(tray->model_actions().contains("gpt-4o-mini"));
    EXPECT_EQ(facade.process_text("你好", "translation"), "你好");
    // Still the single request from before: after the key was removed, the last text did not reach
    // the server.
    EXPECT_EQ(provider.request_count(), 1u);
}

// The user's own model server is the chat test server; the gateway has a key but cannot be
// reached, as if the user had no account.
class ModelServerAppTest : public DorvellaAppTest {
protected:
    // The timeout is chosen to fit the tests with a silent server: longer than the 500 ms in which
    // they watch the event loop, so the request is still open then, and far shorter than the 10 s
    // they wait for the result. The default reply answers every chat request, whatever its model.
    ModelServerAppTest() {
        ai.discovery_timeout = 1500ms;
        server.set_models({"llama3:8b", "qwen2.5:7b"});
        server.set_default_reply(testing::ChatReply::text("Bonjour"));
    }
    // A table of its own, so it goes at the end of the settings. Its last part, "local", becomes
    // the prefix of the model ids, as in "local/llama3:8b", while "My server" is the name shown in
    // messages.
    std::string server_toml() const {
        return "[ai_services.custom_providers.local]\nname = \"My server\"\nbase_url = \"" +
               server.base_url() + "/v1\"\n";
    }
    bool in_tray(const std::string& id) const { return tray->model_actions().contains(id); }
    testing::ChatTestServer server;
};

TEST_F(ModelServerAppTest, AServerAddedOnThePageHasItsModelsInTheTrayAfterApply) {
    write_settings(WITH_CREDENTIALS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    EXPECT_FALSE(in_tray("ollama/llama3:8b"));

    ui::SettingsDialog& dialog = open_settings(dorvella, *tray);
    ui::ProviderKeysSettingsPage& page = *dialog.provider_keys_page;
    // The position of the entry in the preset list decides the prefix "ollama/" expected below, so
    // a change in the order of presets has to be followed here.
    page.preset_box()->setCurrentIndex(1);  // Ollama
    page.add_button()->click();
    // The entry just added is the last one. Its address is pointed at the test server before
    // Apply, so no real server is asked.
    page.custom_provider_widgets().back()->base_url_field()->setText(
        QString::fromStdString(server.base_url() + "/v1"));
    dialog.apply_button()->click();

    ASSERT_TRUE(spin_until([&] { return in_tray("ollama/llama3:8b"); }));
    EXPECT_TRUE(in_tray("ollama/qwen2.5:7b"));
    EXPECT_TRUE(in_tray("deepseek-chat"));  // the gateway's models stay
    const auto listed = server.model_list_requests().at(0);
    EXPECT_EQ(listed.method, "GET");
    EXPECT_EQ(listed.path, "/v1/models");

    // Chosen in the tray, the model answers the next text at once.
    tray->model_actions().at("ollama/qwen2.5:7b")->trigger();
    EXPECT_EQ(dorvella.ai_service_manager()->current_model(), "ollama/qwen2.5:7b");
    EXPECT_EQ(dorvella.ai_service_manager()->process_text("Hello", "translation"), "Bonjour");
    const auto asked = server.requests().back();
    EXPECT_EQ(asked.path, "/v1/chat/completions");
    // The prefix only tells the program which server to use. It is removed from the request:
    // "ollama/qwen2.5:7b" is sent as "qwen2.5:7b".
    EXPECT_EQ(asked.json()["model"], "qwen2.5:7b");
    // No key was entered for this server, and the gateway's key must not be sent to it.
    EXPECT_FALSE(asked.header("Authorization"));
}

TEST_F(ModelServerAppTest, RefreshModelsFindsANewModelAndASilentServerLeavesTheListInPlace) {
    write_settings(WITH_CREDENTIALS + server_toml());
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    // Asked once in the background after the start.
    ASSERT_TRUE(spin_until([&] { return in_tray("local/llama3:8b"); }));

    QAction* refresh = nullptr;
    // Looks the action up anew for each use, so no pointer is kept across a refresh that changes
    // the menu. The cast gives both return statements the same type, which the lambda's deduced
    // return type needs.
    const auto find_refresh = [&] {
        for (QAction* action : tray->model_menu()->actions()) {
            if (action->text() == QStringLiteral("Refresh Models")) {
                return action;
            }
        }
        return static_cast<QAction*>(nullptr);
    };
    server.set_models({"llama3:8b", "qwen2.5:7b", "mistral:7b"});
    refresh = find_refresh();
    ASSERT_NE(refresh, nullptr);
    refresh->trigger();
    ASSERT_TRUE(spin_until([&] { return in_tray("local/mistral:7b"); }));
    ASSERT_TRUE(spin_until([&] { return !tray->messages.empty(); }));
    EXPECT_EQ(tray->messages.back().title, "Models refreshed");
    // The gateway (refused at port 9) is asked too and keeps the known models.
    EXPECT_EQ(tray->messages.back().text.substr(0, 21), "My server: 3 models\nG")
        << tray->messages.back().text;
    EXPECT_NE(tray->messages.back().text.find("Gateway: no model list, its known models stay"),
              std::string::npos)
        << tray->messages.back().text;

    // A server that does not answer: the program goes on, and the list stays.
    server.set_models_reply(testing::ChatReply::hang());
    tray->messages.clear();
    find_refresh()->trigger();
    // Measures whether the loop keeps running: in 500 ms a 50 ms timer can fire about ten times,
    // and five are asked for, to leave room for a slow machine.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    spin_until([] { return false; }, 500ms);
    EXPECT_GE(ticks, 5) << "the event loop stalled while the server hung";
    // Half a second has passed and the request may take 1.5 s, so neither an answer nor a failure
    // can have been reported yet.
    EXPECT_TRUE(tray->messages.empty()) << "no answer yet, nothing to tell";
    tray->model_actions().at("local/mistral:7b")->trigger();  // the menu works meanwhile
    EXPECT_EQ(dorvella.ai_service_manager()->current_model(), "local/mistral:7b");
    // Searches by title, since choosing a model or another event might add messages as well. The
    // pointer refers into the list and is valid only until the next message is added, so each use
    // asks again.
    const auto refreshed = [&]() -> const RecordingTray::Message* {
        for (const RecordingTray::Message& message : tray->messages) {
            if (message.title == "Models refreshed") {
                return &message;
            }
        }
        return nullptr;
    };
    // Longer than the usual wait, because the result comes only after the request to the silent
    // server has timed out.
    ASSERT_TRUE(spin_until([&] { return refreshed() != nullptr; }, 10s));
    EXPECT_NE(refreshed()->text.find("My server: not reached, the last list stays"),
              std::string::npos)
        << refreshed()->text;
    EXPECT_TRUE(in_tray("local/mistral:7b"));
    EXPECT_TRUE(in_tray("local/llama3:8b"));
}

TEST_F(ModelServerAppTest, TheGatewaysListFillsTheTrayAndAHangingGatewayHoldsNothingUp) {
    // The gateway is the chat test server here; its list replaces the built-in table.
    const std::string gateway = "[ai_services]\nai_gateway_url = \"" + server.base_url() +
                                "/v1\"\nai_gateway_api_key = \"cfg-key\"\n";
    // The list mixes a model the built-in table also has, a new one and an embedding model. The
    // last one must not be offered, as the check below shows, though the server lists it.
    server.set_models({"deepseek-chat", "gw-large", "text-embedding-3-small"});
    write_settings(gateway + LOGIN + HOTKEYS);
    DorvellaApp& dorvella = make_app();
    ASSERT_EQ(dorvella.run(), 0);
    EXPECT_TRUE(in_tray("qwen-2.5-72b")) << "the built-in table until the list is in";
    ASSERT_TRUE(spin_until([&] { return in_tray("gw-large"); }));
    EXPECT_TRUE(in_tray("deepseek-chat"));
    // In the built-in table but not in the gateway's list: the answer replaces the table, it does
    // not add to it.
    EXPECT_FALSE(in_tray("qwen-2.5-72b"));
    EXPECT_FALSE(in_tray("text-embedding-3-small"));
    EXPECT_EQ(server.model_list_requests().at(0).header("Authorization"), "Bearer cfg-key");
    tray->model_actions().at("gw-large")->trigger();
    EXPECT_EQ(dorvella.ai_service_manager()->process_text("Hello", "translation"), "Bonjour");
    ASSERT_EQ(server.request_count(), 1U);
    // Models of the gateway carry no prefix, so the name goes out exactly as it was listed.
    EXPECT_EQ(server.requests()[0].json()["model"], "gw-large");

    // A gateway that hangs on its list: the event loop runs on, the menu stays and works.
    server.set_models_reply(testing::ChatReply::hang());
    tray->messages.clear();
    for (QAction* action : tray->model_menu()->actions()) {
        if (action->text() == QStringLiteral("Refresh Models")) {
            action->trigger();
        }
    }
    // The first request was the one after the start, the second is the refresh. Waiting for it
    // makes sure that the gateway is really hanging before the loop is measured.
    ASSERT_TRUE(server.wait_for_model_list_requests(2, 5s));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    spin_until([] { return false; }, 500ms);
    EXPECT_GE(ticks, 5) << "the event loop stalled while the gateway hung";
    tray->model_actions().at("deepseek-chat")->trigger();
    EXPECT_EQ(dorvella.ai_service_manager()->current_model(), "deepseek-chat");
    const auto refreshed = [&]() -> const RecordingTray::Message* {
        for (const RecordingTray::Message& message : tray->messages) {
            if (message.title == "Models refreshed") {
                return &message;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(spin_until([&] { return refreshed() != nullptr; }, 10s));
    // The line is at the very beginning of the message, since no server of the user's own is
    // configured here.
    EXPECT_EQ(refreshed()->text.find("Gateway: no model list, its known models stay"), 0U)
        << refreshed()->text;
    EXPECT_TRUE(in_tray("gw-large"));
}

TEST_F(ModelServerAppTest, TheChosenModelIsCurrentAfterARestartEvenWithTheServerDown) {
    write_settings(WITH_CREDENTIALS + server_toml());
    {
        // Limited to this block, so the reference cannot be used after the program is destroyed at
        // its end.
        DorvellaApp& dorvella = make_app();
        ASSERT_EQ(dorvella.run(), 0);
        ASSERT_TRUE(spin_until([&] { return in_tray("local/qwen2.5:7b"); }));
        tray->model_actions().at("local/qwen2.5:7b")->trigger();
        // The choice is in the configuration as soon as the action has run. The second start
        // depends on it, since it shares only the files with the first.
        EXPECT_EQ(dorvella.config_manager().get("ai_services.current_model"),
                  Value("local/qwen2.5:7b"));
        app->shutdown();
        app.reset();
    }
    // The server is silent now; its list comes from the last run.
    server.set_models_reply(testing::ChatReply::hang());
    DorvellaApp& again = make_app();
    ASSERT_EQ(again.run(), 0);
    // Checked directly after the start, without waiting: the chosen model must not depend on an
    // answer from the server.
    EXPECT_EQ(again.ai_service_manager()->current_model(), "local/qwen2.5:7b");
    EXPECT_TRUE(in_tray("local/qwen2.5:7b"));
    EXPECT_TRUE(tray->model_actions().at("local/qwen2.5:7b")->isChecked());
}

}  // namespace
}  // namespace dorvella

// A main of its own, because widgets need a QApplication before the first test runs. All tests
// share this one and run its event loop.
int main(int argc, char** argv) {
    // Test discovery runs this program without the test environment.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Created after the platform has been set, since Qt reads that variable when the application
    // object is constructed. Qt takes its own options out of the arguments, and Google Test then
    // gets the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
