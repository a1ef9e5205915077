#include "services/auth/simple_auth_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QByteArray>
#include <QDir>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth_test_support.h"
#include "config/config_manager.h"
#include "log_capture.h"

namespace dorvella {
namespace {

using testing::AuthEnvironment;
using testing::local_time;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;
using namespace std::chrono_literals;

// Log records are looked up under this name, so it has to match the one the manager logs with.
constexpr const char* kLogger = "simple_auth_manager";
// Appended to the configured address unchanged; it begins with a slash, whatever the address ends
// in.
constexpr const char* kLoginUrlTail = "/login?from=windows&redirect_uri=zondrel://auth/callback";

// For messages known in full. Where a message ends in a path, a duration or a system error, the
// tests search for its beginning with contains instead.
bool logged(LogCapture& logs, const char* level, const std::string& message) {
    return logs.has("SECURITY", kLogger, level, message);
}

// Reverses what the manager does on saving: base64 to bytes, then unprotect. A blob that cannot be
// unprotected gives a marker text, so a failed comparison shows the reason and an empty result is
// never dereferenced.
std::string unprotect_stored_key(const platform::DataProtection& protection,
                                 const std::string& stored) {
    // fromBase64 skips characters outside the alphabet by default, so a key stored in the clear
    // still yields some bytes here; it is unprotect that has to reject them.
    const QByteArray blob = QByteArray::fromBase64(QByteArray::fromStdString(stored));
    const auto plain = protection.unprotect(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(blob.constData()), std::size_t(blob.size())));
    return plain ? std::string(plain->begin(), plain->end()) : std::string("<not protected>");
}

// Builds a stored key from arbitrary bytes, including ones that no callback would accept. The
// protection passed in must be able to protect, since its result is used directly.
std::string protect_to_base64(const platform::DataProtection& protection,
                              const std::string& bytes) {
    const auto blob = protection.protect(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return QByteArray(reinterpret_cast<const char*>(blob->data()), qsizetype(blob->size()))
        .toBase64()
        .toStdString();
}

// GoogleTest builds a new fixture for each test, so env_ starts without a session. Tests that run
// a table of cases through login mostly create an AuthEnvironment per case instead, because a
// pending login or a saved file would carry over into the next case.
class SimpleAuthManagerTest : public ::testing::Test {
protected:
    // A login started and its callback delivered.
    bool login_and_callback(SimpleAuthManager& manager, const std::string& key,
                            const std::string& user,
                            std::optional<std::string> email = std::nullopt) {
        // The callback is sent only if the login started, as it would be refused otherwise. A
        // false result can therefore mean a failed login, a refused callback or a session that
        // could not be saved.
        return manager.login() && manager.handle_callback(key, user, std::move(email));
    }

    // The files that unusable sessions were renamed to.
    std::vector<std::filesystem::path> aside_files() const {
        std::vector<std::filesystem::path> found;
        const auto dir = env_.session_path().parent_path();
        std::error_code ec;
        // With an error code, a missing folder gives an empty range instead of an exception, so
        // the result is simply an empty list.
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            // Matched by prefix because the rest of the name differs from file to file.
            if (entry.path().filename().string().starts_with("session.json.bad-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    AuthEnvironment env_;
};

// --- login ---------------------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, LoginOpensTheLoginPageBuiltFromTheAddress) {
    // An address of nothing and an empty address are separate inputs that must end in the same
    // "not configured" error.
    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> opened;  // nothing: refused, no browser
        std::string error;
    };
    const Case cases[] = {
        {"https://gw.example", std::string("https://gw.example") + kLoginUrlTail, ""},
        {"http://localhost:8080/portal",
         std::string("http://localhost:8080/portal") + kLoginUrlTail, ""},
        // A trailing slash is kept, which doubles the slash before "login".
        {"https://gw.example/", std::string("https://gw.example/") + kLoginUrlTail, ""},
        {"ftp://gw.example", std::nullopt, "Invalid auth.frontend_url format: ftp://gw.example"},
        {"HTTPS://gw.example", std::nullopt,
         "Invalid auth.frontend_url format: HTTPS://gw.example"},
        {"gw.example", std::nullopt, "Invalid auth.frontend_url format: gw.example"},
        {"", std::nullopt, "auth.frontend_url not configured"},
        {std::nullopt, std::nullopt, "auth.frontend_url not configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.value_or("<none>"));
        AuthEnvironment env;
        auto manager = env.make_manager(c.address);
        // Created after the manager on purpose: a missing address is already reported at
        // construction, and that message would satisfy the check below even if login() stayed
        // silent.
        LogCapture logs;
        const bool ok = manager->login();
        EXPECT_EQ(ok, c.opened.has_value());
        if (c.opened) {
            // Comparing the whole list also proves that the browser was opened exactly once.
            EXPECT_EQ(env.opened_urls(), std::vector<std::string>{*c.opened});
            EXPECT_TRUE(logged(logs, "INFO", "Starting browser login process"));
            EXPECT_TRUE(logged(logs, "INFO", "Opening browser to: " + *c.opened));
            EXPECT_TRUE(logged(logs, "INFO", "Browser login initiated successfully"));
        } else {
            EXPECT_TRUE(env.opened_urls().empty());
            EXPECT_TRUE(logged(logs, "ERROR", c.error)) << logs.text();
            // The address is checked before the process is announced, so a refused login leaves no
            // start message.
            EXPECT_FALSE(logged(logs, "INFO", "Starting browser login process"));
        }
    }
}

TEST_F(SimpleAuthManagerTest, LoginAddressComesFromTheSettingsUnlessGiven) {
    struct Case {
        const char* settings;
        std::optional<std::string> argument;
        std::optional<std::string> opened;
        const char* error;
    };
    const Case cases[] = {
        {"[auth]\nfrontend_url = \"https://login.example/\"\n", std::nullopt,
         std::string("https://login.example/") + kLoginUrlTail, ""},
        {"[auth]\nfrontend_url = \"https://login.example\"\n", std::string("http://given.example"),
         std::string("http://given.example") + kLoginUrlTail, ""},
        {"[auth]\nfrontend_url = \"https://login.example\"\n", std::string(""),
         std::string("https://login.example") + kLoginUrlTail, ""},
        {"[auth]\nfrontend_url = 42\n", std::nullopt, std::nullopt,
         "Invalid auth.frontend_url format: 42"},
        {"[ai_services]\nai_gateway_url = \"http://gw\"\n", std::nullopt, std::nullopt,
         "auth.frontend_url not configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        AuthEnvironment env;
        // Written before the ConfigManager exists, so the settings are in place whenever it reads
        // them.
        write_file(env.root() / "config" / "settings.toml", c.settings);
        ConfigManager config(env.root() / "config", env.protection());
        std::filesystem::create_directories(env.session_path().parent_path());
        // Constructed directly, not through make_manager, so that the config can be handed over;
        // the session folder is therefore created by the test itself.
        SimpleAuthManager manager(env.protection(), c.argument, &config, env.options());
        LogCapture logs;
        EXPECT_EQ(manager.login(), c.opened.has_value());
        if (c.opened) {
            EXPECT_EQ(env.opened_urls(), std::vector<std::string>{*c.opened});
        } else {
            EXPECT_TRUE(env.opened_urls().empty());
            EXPECT_TRUE(logged(logs, "ERROR", c.error)) << logs.text();
        }
    }
}

TEST_F(SimpleAuthManagerTest, MissingAddressIsReportedAtConstructionAndAtEachLogin) {
    LogCapture logs;
    auto manager = env_.make_manager(std::nullopt);
    manager->login();
    manager->login();
    // One report comes from the constructor and one from each of the two logins, which makes
    // three.
    EXPECT_EQ(logs.count("SECURITY", kLogger, "ERROR", "auth.frontend_url not configured"), 3);
}

TEST_F(SimpleAuthManagerTest, LoginFailsWhenNoBrowserOpens) {
    auto manager = env_.make_manager();
    // Only the outcome is changed; the attempt itself is still recorded, which is why one opened
    // address is expected at the end.
    env_.set_browser_result(false);
    LogCapture logs;
    EXPECT_FALSE(manager->login());
    EXPECT_TRUE(logged(logs, "ERROR", "Failed to open browser - no suitable browser found"));
    EXPECT_FALSE(logged(logs, "INFO", "Browser login initiated successfully"));
    EXPECT_EQ(env_.opened_urls().size(), 1u);
}

TEST_F(SimpleAuthManagerTest, SystemBrowserNeedsTheGuiApplication) {
    // This test program runs without a Qt application object.
    auto options = env_.options();
    // Without this hook the manager falls back to its own way of opening a browser. That has to
    // end in an ordinary failed login, not a crash, when there is no application object.
    options.open_browser = nullptr;
    std::filesystem::create_directories(env_.session_path().parent_path());
    SimpleAuthManager manager(env_.protection(), "https://gw.example", nullptr, options);
    LogCapture logs;
    EXPECT_FALSE(manager.login());
    EXPECT_TRUE(logged(logs, "ERROR", "Failed to open browser - no suitable browser found"));
}

// --- the pending login ---------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, CallbackIsAcceptedOnlyWhileAStartedLoginIsPending) {
    // Steps that bring a manager into a given state before the callback under test. The Wait steps
    // move the environment's clock, so nothing really sleeps.
    enum Step { Login, FailedLogin, Wait9m, Wait10m, Wait1s, BadCallback, Callback };
    struct Case {
        const char* name;
        std::vector<Step> before;  // steps before the final callback
        bool accepted;
    };
    // The window includes its last moment: a callback at 10:00 minutes is taken, one at 10:01 is
    // not. With Login, Wait9m, Login, Wait9m the callback comes 18 minutes after the first login
    // but 9 after the second, so it passes only if the second login restarts the window.
    const Case cases[] = {
        {"no login at all", {}, false},
        {"login then callback", {Login}, true},
        {"exactly ten minutes later", {Login, Wait10m}, true},
        {"past ten minutes", {Login, Wait10m, Wait1s}, false},
        {"second callback of one login", {Login, Callback}, false},
        {"a new login for a second callback", {Login, Callback, Login}, true},
        {"browser did not open", {FailedLogin}, false},
        {"a failed login keeps an earlier pending one", {Login, FailedLogin}, true},
        {"a second login restarts the window", {Login, Wait9m, Login, Wait9m}, true},
        {"a rejected callback does not use up the login", {Login, BadCallback}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnvironment env;
        auto manager = env.make_manager();
        // The assertions inside the steps make sure that the state was really reached; otherwise a
        // refused final callback could pass for the wrong reason.
        for (Step step : c.before) {
            switch (step) {
                case Login:
                    env.set_browser_result(true);
                    ASSERT_TRUE(manager->login());
                    break;
                case FailedLogin:
                    // The browser result stays as set until it is changed, so both login steps set
                    // it explicitly.
                    env.set_browser_result(false);
                    ASSERT_FALSE(manager->login());
                    break;
                case Wait9m:
                    env.advance(9min);
                    break;
                case Wait10m:
                    env.advance(10min);
                    break;
                case Wait1s:
                    env.advance(1s);
                    break;
                case BadCallback:
                    // A blank key is refused while the login is pending and must leave it pending.
                    ASSERT_FALSE(manager->handle_callback("  ", "mallory"));
                    break;
                case Callback:
                    ASSERT_TRUE(manager->handle_callback("sk-first", "alice"));
                    break;
            }
        }
        // Snapshot for the refused cases. After "second callback of one login" it holds sk-first
        // and alice, and the late callback must change neither these nor the file.
        const auto key_before = manager->get_api_key();
        const auto user_before = manager->get_user_info();
        const std::string file_before = read_file(env.session_path());

        // Started after the preparing steps, so that messages of an earlier accepted callback are
        // not mistaken for those of the final one.
        LogCapture logs;
        const bool accepted = manager->handle_callback("sk-final", "bob", "bob@example.com");
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(manager->get_api_key(), "sk-final");
            EXPECT_EQ(manager->get_user_info()->username, "bob");
            EXPECT_TRUE(logged(logs, "INFO", "Processing authentication callback for user: bob"));
            EXPECT_TRUE(logged(logs, "INFO", "Authentication successful"));
        } else {
            EXPECT_TRUE(
                logged(logs, "WARNING", "Ignoring authentication callback: no login in progress"));
            // The refusal comes before the user name is logged, so an unexpected callback does not
            // get its user name into this message.
            EXPECT_FALSE(logs.contains("Processing authentication callback"));
            EXPECT_EQ(manager->get_api_key(), key_before);
            EXPECT_EQ(manager->get_user_info(), user_before);
            EXPECT_EQ(read_file(env.session_path()), file_before);
        }
    }
}

// --- callback data -------------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, CallbackNeedsAKeyAndAUserName) {
    // The key is checked before the user name, so with both empty the key is the one reported.
    // Blank means more than ASCII spaces: U+3000, the ideographic space, counts as well.
    struct Case {
        std::string key;
        std::string user;
        const char* error;
    };
    const Case cases[] = {
        {"", "alice", "Missing or empty API key in callback"},
        {"   ", "alice", "Missing or empty API key in callback"},
        {"\t\u3000", "alice", "Missing or empty API key in callback"},
        {"sk-1", "", "Missing or empty username in callback"},
        {"sk-1", " \u3000 ", "Missing or empty username in callback"},
        {"", "", "Missing or empty API key in callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + "|" + c.user);
        AuthEnvironment env;
        auto manager = env.make_manager();
        ASSERT_TRUE(manager->login());
        LogCapture logs;
        EXPECT_FALSE(manager->handle_callback(c.key, c.user));
        EXPECT_TRUE(logged(logs, "ERROR", c.error));
        EXPECT_FALSE(manager->is_authenticated());
        // Nothing may reach the disk for a refused callback, or the next start would find a
        // session without a usable key or user.
        EXPECT_FALSE(std::filesystem::exists(env.session_path()));
    }
}

// A key that the session loader would refuse at the next start is refused at the callback,
// before it uses up the pending login; the outcome says why a callback was not taken.
TEST_F(SimpleAuthManagerTest, CallbackRefusesKeysTheSessionLoaderWouldReject) {
    struct Case {
        const char* name;
        std::string key;
    };
    // Two kinds of bad text: control characters (below 0x20, or 0x7f) and bytes that are not
    // UTF-8. 0xff never occurs in UTF-8, and 0xe2 opens a sequence of three bytes, of which only
    // two are present.
    const Case cases[] = {
        {"line break", "sk-1\nsk-2"},          {"escape character", "sk-\x1b[31m"},
        {"delete character", "sk-\x7f"},       {"invalid UTF-8", "sk-\xff\xfe"},
        {"cut UTF-8 sequence", "sk-\xe2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthEnvironment env;
        auto manager = env.make_manager();
        ASSERT_TRUE(manager->login());
        LogCapture logs;
        // take_callback tells the reason for a refusal, where handle_callback gives only a bool.
        // INVALID leaves the login pending, unlike ACCEPTED, which uses it up.
        EXPECT_EQ(manager->take_callback(c.key, "alice"), CallbackOutcome::INVALID);
        EXPECT_TRUE(logged(logs, "ERROR",
                           "API key in callback is not usable text (control characters or "
                           "invalid UTF-8)"));
        // The error describes the problem in general terms; quoting the key would put a secret, or
        // raw escape characters, into the log.
        EXPECT_FALSE(logs.contains(c.key));
        EXPECT_FALSE(manager->is_authenticated());
        EXPECT_FALSE(std::filesystem::exists(env.session_path()));
        // The login is still pending for the real callback.
        EXPECT_EQ(manager->take_callback("sk-good \xc3\xa9", "alice"), CallbackOutcome::ACCEPTED);
        // The accepted callback has just consumed the login, so even a well-formed key now finds
        // none pending.
        EXPECT_EQ(manager->take_callback("sk-again", "alice"), CallbackOutcome::NO_LOGIN_PENDING);
        // What was accepted loads back at the next start.
        EXPECT_EQ(env.make_manager()->get_api_key(), "sk-good \xc3\xa9");
    }
}

// Trimming serves only the test for blank values. What is kept is the untrimmed original, because
// surrounding spaces could be part of the key.
TEST_F(SimpleAuthManagerTest, KeyAndUserAreKeptExactlyAsReceived) {
    auto manager = env_.make_manager();
    ASSERT_TRUE(login_and_callback(*manager, "  sk-spaced  ", " alice ", "alice@example.com"));
    EXPECT_EQ(manager->get_api_key(), "  sk-spaced  ");
    const auto user = manager->get_user_info();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username, " alice ");
    EXPECT_EQ(user->email, "alice@example.com");
    // The login time is the environment's preset local time, down to the microsecond, and not the
    // time of the real clock.
    EXPECT_EQ(user->login_time, local_time(2025, 1, 31, 14, 5, 9, 123456));

    // Loading must not trim either: the spaces have to survive protection, the file and the way
    // back.
    auto restarted = env_.make_manager();
    EXPECT_EQ(restarted->get_api_key(), "  sk-spaced  ");
}

TEST_F(SimpleAuthManagerTest, NewCallbackReplacesAnEarlierLogin) {
    auto manager = env_.make_manager();
    ASSERT_TRUE(login_and_callback(*manager, "sk-old", "alice", "alice@example.com"));
    // A different time makes it visible that the second login brings its own login_time.
    env_.set_local_time(local_time(2025, 2, 1, 8, 0, 0, 0));
    ASSERT_TRUE(login_and_callback(*manager, "sk-new", "bob"));
    EXPECT_EQ(manager->get_api_key(), "sk-new");
    // The record is compared as a whole because bob's callback has no email: alice's address must
    // not be left behind in the new record.
    EXPECT_EQ(manager->get_user_info(),
              (UserInfo{"bob", std::nullopt, local_time(2025, 2, 1, 8, 0, 0, 0)}));
}

// --- the session file ----------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, LoginSurvivesARestart) {
    {
        // The first manager is destroyed at the end of this block, so the restarted one can know
        // the login only from the file.
        auto manager = env_.make_manager();
        ASSERT_TRUE(login_and_callback(*manager, "sk-live-1", "Zoë 张", "zoe@example.com"));
    }
    LogCapture logs;
    auto restarted = env_.make_manager();
    EXPECT_TRUE(restarted->is_authenticated());
    EXPECT_EQ(restarted->get_api_key(), "sk-live-1");
    EXPECT_EQ(restarted->get_user_info(),
              (UserInfo{"Zoë 张", "zoe@example.com", local_time(2025, 1, 31, 14, 5, 9, 123456)}));
    EXPECT_TRUE(logged(logs, "INFO", "Session loaded for user: Zoë 张"));
}

TEST_F(SimpleAuthManagerTest, SessionFileHoldsTheProtectedKeyInTheExpectedLayout) {
    auto manager = env_.make_manager();
    ASSERT_TRUE(login_and_callback(*manager, "sk-live-2", "Zoë", std::nullopt));

    const std::string text = read_file(env_.session_path());
    EXPECT_EQ(text.find("sk-live-2"), std::string::npos);
    // The stored key is read out first because its protected form is not known in advance; it is
    // then put into the expected text, so the rest of the layout can be compared character by
    // character.
    const auto json = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(json.is_object());
    const std::string stored = json.at("api_key").get<std::string>();
    EXPECT_EQ(unprotect_stored_key(*env_.protection(), stored), "sk-live-2");
    EXPECT_EQ(text,
              "{\n"
              "  \"api_key\": \"" +
                  stored +
                  "\",\n"
                  "  \"user_info\": {\n"
                  "    \"username\": \"Zo\\u00eb\",\n"
                  "    \"email\": null,\n"
                  "    \"login_time\": \"2025-01-31T14:05:09.123456\"\n"
                  "  }\n"
                  "}");
}

TEST_F(SimpleAuthManagerTest, SessionFileIsOwnerOnly) {
    // A file left by an older version with wider permissions is narrowed too.
    write_file(env_.session_path(), "{}");
    // 0644 lets group and others read the file; both the rename and the later save have to end at
    // 0600.
    std::filesystem::permissions(env_.session_path(), std::filesystem::perms(0644));
    auto manager = env_.make_manager();  // the "{}" file is unusable and is set aside
    ASSERT_FALSE(std::filesystem::exists(env_.session_path()));
    const auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(std::filesystem::status(aside[0]).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "a set-aside file may hold a key";
    // Removed so that the count at the end of the test sees only what saving leaves in the folder.
    std::filesystem::remove(aside[0]);
    ASSERT_TRUE(login_and_callback(*manager, "sk-1", "alice"));
    const auto owner_only =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(std::filesystem::status(env_.session_path()).permissions(), owner_only);

    // Widened once more, this time with a valid session in place: saving over an existing file
    // must not take over its permissions.
    std::filesystem::permissions(env_.session_path(), std::filesystem::perms(0644));
    ASSERT_TRUE(login_and_callback(*manager, "sk-2", "alice"));
    EXPECT_EQ(std::filesystem::status(env_.session_path()).permissions(), owner_only);
    // Only the session file is in the folder: no temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(env_.session_path().parent_path())) {
        ++entries;
    }
    // One entry means the session file alone; a leftover temporary file would raise the count and
    // could hold the protected key.
    EXPECT_EQ(entries, 1);
}

TEST_F(SimpleAuthManagerTest, SessionSaveLogsItsSteps) {
    auto manager = env_.make_manager();
    ASSERT_TRUE(manager->login());
    LogCapture logs;
    ASSERT_TRUE(manager->handle_callback("sk-1", "alice"));
    EXPECT_TRUE(logged(logs, "INFO", "Session saved successfully"));
    // Searched only up to the bracket, since the text after it is not fixed.
    EXPECT_TRUE(logs.contains("[SECURITY] simple_auth_manager - INFO - Session save completed ("));
}

TEST_F(SimpleAuthManagerTest, NoSessionFileStartsLoggedOut) {
    // Has to exist before the manager does, because the session is looked for during construction.
    LogCapture logs;
    auto manager = env_.make_manager();
    EXPECT_FALSE(manager->is_authenticated());
    EXPECT_EQ(manager->get_api_key(), std::nullopt);
    EXPECT_EQ(manager->get_user_info(), std::nullopt);
    // A missing file is an ordinary first start and is logged as INFO, in contrast to an unusable
    // one, which brings a warning.
    EXPECT_TRUE(logged(logs, "INFO", "No existing session file found"));
}

TEST_F(SimpleAuthManagerTest, UnusableSessionFileIsSetAsideAndTheManagerStartsLoggedOut) {
    // A complete, valid user record. The cases that use it differ from a good session only in the
    // key, so the key must be what gets them refused.
    const std::string user = R"({"username": "alice", "email": null, "login_time": null})";
    struct Case {
        const char* name;
        std::string text;
    };
    // From broken syntax to values that only fail once decoded. The 20000 nested brackets check
    // that depth alone cannot bring the loader down. In the last case the blob unprotects without
    // trouble, but the bytes 0xff 0xfe are not UTF-8. A login_time that cannot be read condemns
    // the whole session, although null is allowed.
    std::vector<Case> cases = {
        {"not JSON", R"({"api_key": "sk-in-a-broken-file)"},
        {"empty file", ""},
        {"not an object", R"(["sk-1"])"},
        {"no user", R"({"api_key": "sk-1"})"},
        {"no key", R"({"user_info": )" + user + "}"},
        {"empty key", R"({"api_key": "", "user_info": )" + user + "}"},
        {"empty user", R"({"api_key": "sk-1", "user_info": {}})"},
        {"user_info without username", R"({"api_key": "sk-1", "user_info": {"email": "a@b"}})"},
        {"username deeply nested", R"({"api_key": "sk-1", "user_info": {"username": )" +
                                       std::string(20000, '[') + std::string(20000, ']') + "}}"},
        {"login_time in another format",
         R"({"api_key": "sk-1", "user_info": {"username": "alice", "login_time": "31/01/2025 14:05"}})"},
        {"key neither protected nor plain text",
         R"({"api_key": "sk\u0007\u0001", "user_info": )" + user + "}"},
        {"blank key", R"({"api_key": "   ", "user_info": )" + user + "}"},
        {"protected key that is not text", R"({"api_key": ")" +
                                               protect_to_base64(*env_.protection(), "\xff\xfe") +
                                               R"(", "user_info": )" + user + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the file set aside by the previous case has to go first
        // for the count of one below to hold.
        for (const auto& old : aside_files()) {
            std::filesystem::remove(old);
        }
        write_file(env_.session_path(), c.text);
        LogCapture logs;
        auto manager = env_.make_manager();
        EXPECT_FALSE(manager->is_authenticated());
        EXPECT_EQ(manager->get_api_key(), std::nullopt);
        EXPECT_EQ(manager->get_user_info(), std::nullopt);
        // The file has to leave its place; otherwise the next start would stumble over it again.
        EXPECT_FALSE(std::filesystem::exists(env_.session_path()));
        const auto aside = aside_files();
        ASSERT_EQ(aside.size(), 1u);
        // Byte for byte the same content, so that whatever can still be recovered from the file
        // stays recoverable.
        EXPECT_EQ(read_file(aside[0]), c.text) << "the file was changed, not set aside";
        EXPECT_TRUE(logs.contains(
            "[SECURITY] simple_auth_manager - WARNING - Failed to load session, setting the file "
            "aside: "));
        // The log names the new path, which is how someone finds the kept file.
        EXPECT_TRUE(logs.contains("INFO - Unusable session file kept as " + aside[0].string()))
            << logs.text();
        // Relevant for the first case, whose text contains this key: a parse error must not quote
        // the input it failed on.
        EXPECT_FALSE(logs.contains("sk-in-a-broken-file"));
    }
}

TEST_F(SimpleAuthManagerTest, SetAsideFilesNeverReplaceEachOther) {
    for (int i = 0; i < 3; ++i) {
        write_file(env_.session_path(), "broken " + std::to_string(i));
        // Constructing the manager is enough to move the broken file away. The three rounds follow
        // each other closely and the test does not advance the clock, so the names have to differ
        // regardless.
        env_.make_manager();
    }
    // Directory order is unspecified, so the contents are collected in a set. A file that had
    // replaced another would show up as a missing text.
    std::set<std::string> texts;
    for (const auto& file : aside_files()) {
        texts.insert(read_file(file));
    }
    EXPECT_EQ(texts, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}

TEST_F(SimpleAuthManagerTest, SessionFolderInPlaceOfTheFileIsReportedAndLeft) {
    // A folder named like the session file: unreadable as a session, and not set aside.
    std::filesystem::create_directories(env_.session_path() / "keep");
    LogCapture logs;
    auto manager = env_.make_manager();
    EXPECT_FALSE(manager->is_authenticated());
    // Being unable to set the entry aside is an error in the log, not an exception from the
    // constructor: the manager still starts, logged out.
    EXPECT_TRUE(
        logs.contains("[SECURITY] simple_auth_manager - ERROR - Failed to set the "
                      "unusable session file aside: "));
    // The child proves that the folder was left in place with its contents.
    EXPECT_TRUE(std::filesystem::exists(env_.session_path() / "keep"));
}

// A newer version may add members; the session still loads, and they are not an error.
TEST_F(SimpleAuthManagerTest, UnknownMembersAreIgnored) {
    // The unknown members are nested on purpose, as a list within an object and an object within
    // user_info, so that skipping them takes more than ignoring a plain value. The file also lacks
    // email and login_time, which then come back as nothing.
    write_file(env_.session_path(),
               R"({"api_key": "sk-plain-9", "refresh": {"a": [1, 2]}, "user_info": )"
               R"({"username": "alice", "role": "admin", "avatar": {"size": 3}}})");
    auto manager = env_.make_manager();
    ASSERT_TRUE(manager->is_authenticated());
    EXPECT_EQ(manager->get_api_key(), "sk-plain-9");
    EXPECT_EQ(manager->get_user_info(), (UserInfo{"alice", std::nullopt, std::nullopt}));
    EXPECT_TRUE(aside_files().empty());
}

// The attack: the key file is lost (or the session comes from another user) while a session
// exists. The protected blob must never pass as a key, nor be saved again under a new key,
// which would lose the real key for good even if the old key file came back.
TEST_F(SimpleAuthManagerTest, LostKeyFileNeverTurnsTheStoredBlobIntoAKey) {
    {
        auto manager = env_.make_manager();
        ASSERT_TRUE(login_and_callback(*manager, "sk-real-key", "alice"));
    }
    // Kept for comparison: the set-aside file must match these bytes both after the failed load
    // and after the new login.
    const std::string stored = read_file(env_.session_path());
    const auto key_file = env_.root() / "data" / "dorvella" / "keys" / "secret.key";
    const std::string key_bytes = read_file(key_file);
    // Makes sure that the real key file was read before it is deleted; with an empty or wrong file
    // the recovery at the end would prove nothing.
    ASSERT_EQ(key_bytes.size(), 32u);
    std::filesystem::remove(key_file);

    // A later process: its protection finds no key file.
    const auto fresh = platform::system_os().data_protection;
    LogCapture logs;
    SimpleAuthManager manager(fresh, "https://gw.example", nullptr, env_.options());
    EXPECT_FALSE(manager.is_authenticated());
    EXPECT_EQ(manager.get_api_key(), std::nullopt);
    // This warning separates a key that cannot be decrypted from a file that is merely broken, and
    // it names the file concerned.
    EXPECT_TRUE(logs.contains("WARNING - The stored API key in " + env_.session_path().string() +
                              " cannot be decrypted"))
        << logs.text();
    EXPECT_FALSE(logs.contains("Session loaded"));
    auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), stored);

    // A new login writes a new session and leaves the old one alone.
    ASSERT_TRUE(login_and_callback(manager, "sk-new-key", "alice"));
    // The new login is saved under a new protection key. Had it gone into the old file, the only
    // copy of sk-real-key would be gone.
    EXPECT_EQ(read_file(aside[0]), stored);

    // With the key file back, the real key is still there to be recovered.
    std::filesystem::remove(key_file);
    // The original bytes return in place of the key file that the new login needed, since only
    // they can open the old blob.
    write_file(key_file, key_bytes);
    ::chmod(key_file.c_str(), 0600);
    const auto old_key = nlohmann::ordered_json::parse(read_file(aside[0]))["api_key"];
    // The protection is obtained anew so that it works from the restored key file and not from a
    // key already held by an earlier object. The JSON value converts to a string on the way into
    // the helper.
    EXPECT_EQ(unprotect_stored_key(*platform::system_os().data_protection, old_key), "sk-real-key");
}

TEST_F(SimpleAuthManagerTest, TemporaryFilesOfInterruptedSavesAreRemovedOnOpen) {
    std::filesystem::create_directories(env_.session_path().parent_path());
    const auto dir = env_.session_path().parent_path();
    // One file was cut off in the middle of writing and the other is still empty: the name alone
    // decides about removal, not the content.
    write_file(dir / ".session.json.tmp-Ab3xYz", "{\"api_key\": \"partial");
    write_file(dir / ".session.json.tmp-q9Q9q9", "");
    write_file(dir / "notes.txt", "kept");
    env_.make_manager();
    EXPECT_FALSE(std::filesystem::exists(dir / ".session.json.tmp-Ab3xYz"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".session.json.tmp-q9Q9q9"));
    // The cleanup is bound to the temporary prefix; other files in the folder are not the
    // manager's to delete.
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

TEST_F(SimpleAuthManagerTest, PlainTextKeyIsReadAndThenStoredProtected) {
    // "abcd1234" is the tricky one: its eight characters are also valid base64 for six bytes, so a
    // successful decoding does not prove that a key is protected. The spaced key checks that
    // nothing is trimmed on the way.
    const char* plain_keys[] = {"sk-plain-123", "abcd1234", "  spaced key  "};
    for (const char* key : plain_keys) {
        SCOPED_TRACE(key);
        write_file(env_.session_path(),
                   std::string(R"({"api_key": ")") + key +
                       R"(", "user_info": {"username": "alice", "email": "a@example.com", )"
                       R"("login_time": "2025-01-31T14:05:09"}})");
        // Construction does both jobs: it loads the plain key and at once writes the file again
        // with the key protected.
        auto manager = env_.make_manager();
        ASSERT_TRUE(manager->is_authenticated());
        EXPECT_EQ(manager->get_api_key(), key);

        const std::string text = read_file(env_.session_path());
        // The clear key has to vanish from the file right at this start, without waiting for
        // another login.
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        const auto stored = nlohmann::ordered_json::parse(text).at("api_key").get<std::string>();
        EXPECT_EQ(unprotect_stored_key(*env_.protection(), stored), key);

        // This second start reads the protected form, so both ways of loading must give the same
        // key. The time was written without a fraction and comes back with zero microseconds.
        auto restarted = env_.make_manager();
        EXPECT_EQ(restarted->get_api_key(), key);
        EXPECT_EQ(restarted->get_user_info(),
                  (UserInfo{"alice", "a@example.com", local_time(2025, 1, 31, 14, 5, 9, 0)}));
    }
}

TEST_F(SimpleAuthManagerTest, UnwritableSessionFolderKeepsTheLoginInMemory) {
    // The session file's folder is a regular file: nothing can be created beneath it.
    write_file(env_.root() / "blocker", "");
    auto manager =
        env_.make_manager("https://gw.example", env_.root() / "blocker" / "session.json");
    ASSERT_TRUE(manager->login());
    LogCapture logs;
    // False reports the failed save, yet the login itself took effect; a caller must not read this
    // result as "not logged in".
    EXPECT_FALSE(manager->handle_callback("sk-memory", "alice"));
    EXPECT_TRUE(manager->is_authenticated());
    EXPECT_EQ(manager->get_api_key(), "sk-memory");
    EXPECT_TRUE(logs.contains("[SECURITY] simple_auth_manager - ERROR - Failed to save session: "));
    // Two errors are expected: one that carries the cause after the colon, and this one from the
    // callback, which takes the place of the success message.
    EXPECT_TRUE(logged(logs, "ERROR", "Failed to save session"));
    EXPECT_FALSE(logged(logs, "INFO", "Authentication successful"));
    EXPECT_FALSE(logs.contains("sk-memory"));
}

TEST_F(SimpleAuthManagerTest, KeyIsNeverWrittenWhenItCannotBeProtected) {
    // A data folder beneath a regular file: the protection key can never be created.
    write_file(env_.root() / "no-data", "");
    std::shared_ptr<platform::DataProtection> broken;
    {
        // The variable points beneath a regular file only while the protection is obtained;
        // ScopedEnv puts the old value back at the end of the block. The protection stays unusable
        // afterwards.
        ScopedEnv data_home("XDG_DATA_HOME", (env_.root() / "no-data" / "sub").string());
        broken = platform::system_os().data_protection;
    }
    // The session folder itself is usable, so a failure to save can come only from the protection.
    std::filesystem::create_directories(env_.session_path().parent_path());
    SimpleAuthManager manager(broken, "https://gw.example", nullptr, env_.options());
    ASSERT_TRUE(manager.login());
    LogCapture logs;
    EXPECT_FALSE(manager.handle_callback("sk-unprotectable", "alice"));
    EXPECT_TRUE(manager.is_authenticated());
    // There is no fallback to the clear key: when protecting fails, no file is written and the
    // login lives in memory only.
    EXPECT_FALSE(std::filesystem::exists(env_.session_path()));
    EXPECT_TRUE(logs.contains("[SECURITY] simple_auth_manager - ERROR - Failed to save session: "));
}

// --- logout --------------------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, LogoutForgetsTheLoginAndDeletesTheFile) {
    auto manager = env_.make_manager();
    ASSERT_TRUE(login_and_callback(*manager, "sk-1", "alice"));
    // Without this check the later test for a deleted file would also pass if nothing had ever
    // been saved.
    ASSERT_TRUE(std::filesystem::exists(env_.session_path()));
    LogCapture logs;
    manager->logout();
    EXPECT_FALSE(manager->is_authenticated());
    EXPECT_EQ(manager->get_api_key(), std::nullopt);
    EXPECT_EQ(manager->get_user_info(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(env_.session_path()));
    EXPECT_TRUE(logged(logs, "INFO", "Logging out user"));
    EXPECT_TRUE(logged(logs, "INFO", "🗑️ Session file deleted"));
    EXPECT_TRUE(logged(logs, "INFO", "Logout completed"));

    // Memory alone would not do: a restart must not bring the login back from disk.
    auto restarted = env_.make_manager();
    EXPECT_FALSE(restarted->is_authenticated());
}

TEST_F(SimpleAuthManagerTest, LogoutWithoutSessionFileStillCompletes) {
    auto manager = env_.make_manager();
    LogCapture logs;
    manager->logout();
    EXPECT_TRUE(logged(logs, "INFO", "Logout completed"));
    // The deletion is announced only if there was a file, while logout itself completes either
    // way.
    EXPECT_FALSE(logs.contains("Session file deleted"));
}

// --- gateway address -----------------------------------------------------------------------

TEST_F(SimpleAuthManagerTest, GatewayAddressFollowsTheEnvironmentOnlyWhenLoggedIn) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> expected;
    };
    // Unset and empty differ: an unset variable gives the built-in address, an empty one is
    // returned as it is.
    const Case cases[] = {
        {std::nullopt, "http://localhost:3000/v1"},
        {"", ""},
        {"https://gateway.example/v1", "https://gateway.example/v1"},
    };
    auto manager = env_.make_manager();
    for (const Case& c : cases) {
        // Set after the manager was constructed, and still expected to take effect: the variable
        // is read at each call and not remembered.
        ScopedEnv gateway("AI_GATEWAY_URL", c.env);
        EXPECT_EQ(manager->get_gateway_url(), std::nullopt) << c.env.value_or("<unset>");
    }
    // The same manager is used for both loops, so the login is the only thing that changes between
    // nothing and an address.
    ASSERT_TRUE(login_and_callback(*manager, "sk-1", "alice"));
    for (const Case& c : cases) {
        ScopedEnv gateway("AI_GATEWAY_URL", c.env);
        EXPECT_EQ(manager->get_gateway_url(), c.expected) << c.env.value_or("<unset>");
    }
}

// Without AI_GATEWAY_URL a logged-in user's texts go to the configured gateway; the built-in
// address (a port on this machine) only when nothing is configured.
TEST_F(SimpleAuthManagerTest, GatewayAddressFallsBackToTheConfiguredGateway) {
    struct Case {
        const char* settings;
        std::optional<std::string> env;
        std::string expected;
    };
    // The order is environment, then settings, then the built-in address. A blank text or a number
    // such as 3000 in the settings counts as not configured and does not become an address.
    const Case cases[] = {
        {"[ai_services]\nai_gateway_url = \"https://gw.corp.example/v1\"\n", std::nullopt,
         "https://gw.corp.example/v1"},
        {"[ai_services]\nai_gateway_url = \"https://gw.corp.example/v1\"\n",
         std::string("https://env.example/v1"), "https://env.example/v1"},
        {"[ai_services]\nai_gateway_url = \"  \"\n", std::nullopt, "http://localhost:3000/v1"},
        {"[ai_services]\nai_gateway_url = 3000\n", std::nullopt, "http://localhost:3000/v1"},
        {"", std::nullopt, "http://localhost:3000/v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        AuthEnvironment env;
        // Each case also needs a login page, because the manager gets no address as an argument
        // and the callback further down requires a started login.
        write_file(env.root() / "config" / "settings.toml",
                   std::string("[auth]\nfrontend_url = \"https://login.example\"\n") + c.settings);
        ConfigManager config(env.root() / "config", env.protection());
        std::filesystem::create_directories(env.session_path().parent_path());
        SimpleAuthManager manager(env.protection(), std::nullopt, &config, env.options());
        // A case without a value unsets the variable, so one set in the environment of the test
        // run cannot decide the result.
        ScopedEnv gateway("AI_GATEWAY_URL", c.env);
        // Even a configured gateway is withheld until someone is logged in.
        EXPECT_EQ(manager.get_gateway_url(), std::nullopt);
        ASSERT_TRUE(login_and_callback(manager, "sk-1", "alice"));
        EXPECT_EQ(manager.get_gateway_url(), c.expected);
    }
}

// --- where the session lives ---------------------------------------------------------------

class DefaultSessionFileTest : public ::testing::Test {
protected:
    // Has to stay above root_: members are initialized in the order of their declaration, and
    // root_ takes its path from this folder.
    QTemporaryDir dir_;
    std::filesystem::path root_{dir_.path().toStdString()};
    // Remembered because the last fallback for the session file is the current folder.
    std::filesystem::path cwd_ = std::filesystem::current_path();
};

TEST_F(DefaultSessionFileTest, UsesAppDataWithZondrelBeneath) {
    ScopedEnv appdata("APPDATA", root_.string());
    EXPECT_EQ(SimpleAuthManager::default_session_file(), root_ / "Zondrel" / "session.json");
    // Asking for the path has a side effect: the Zondrel folder is created, ready for the first
    // save.
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "Zondrel"));
}

TEST_F(DefaultSessionFileTest, WithoutAppDataUsesTheUserDataFolder) {
    // An empty APPDATA is treated like an unset one; otherwise the path would become relative to
    // the current folder.
    for (const std::optional<std::string>& appdata_value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv appdata("APPDATA", appdata_value);
        // Neither "xdg" nor "share" exists at first, so here the missing parents are created too,
        // unlike beneath APPDATA.
        ScopedEnv data_home("XDG_DATA_HOME", (root_ / "xdg" / "share").string());
        EXPECT_EQ(SimpleAuthManager::default_session_file(),
                  root_ / "xdg" / "share" / "Zondrel" / "session.json");
        EXPECT_TRUE(std::filesystem::is_directory(root_ / "xdg" / "share" / "Zondrel"));
    }
}

TEST_F(DefaultSessionFileTest, FallsBackToTheCurrentFolderWhenZondrelCannotBeCreated) {
    write_file(root_ / "file", "");
    // An APPDATA folder that does not exist is taken as a wrong setting and is not created; only
    // "Zondrel" within an existing one is.
    const std::filesystem::path unusable[] = {
        root_ / "missing",  // only the last level is created
        root_ / "file",     // not a folder
    };
    for (const auto& base : unusable) {
        SCOPED_TRACE(base.string());
        ScopedEnv appdata("APPDATA", base.string());
        LogCapture logs;
        // The fallback gives the plain file name in the current folder, without a Zondrel folder
        // in between.
        EXPECT_EQ(SimpleAuthManager::default_session_file(), cwd_ / "session.json");
        EXPECT_TRUE(
            logs.contains("[SECURITY] simple_auth_manager - WARNING - Could not create "
                          "user data directory, using current directory: "));
    }
    // "Zondrel" exists but is a file.
    write_file(root_ / "appdata" / "Zondrel", "");
    ScopedEnv appdata("APPDATA", (root_ / "appdata").string());
    // An existing entry of the right name is not enough: it has to be a folder, or the session
    // file could not be created within it.
    EXPECT_EQ(SimpleAuthManager::default_session_file(), cwd_ / "session.json");
}

TEST_F(DefaultSessionFileTest, ManagerUsesTheDefaultLocationUnlessToldOtherwise) {
    // Set before the manager is constructed and kept until the end of the test, so the default
    // location stays inside the temporary folder and no real session is touched.
    ScopedEnv appdata("APPDATA", root_.string());
    AuthEnvironment env;
    auto options = env.options();
    // Takes away the path that the environment would supply, which leaves the manager to ask
    // default_session_file().
    options.session_file.reset();
    SimpleAuthManager manager(env.protection(), "https://gw.example", nullptr, options);
    EXPECT_EQ(manager.session_file(), root_ / "Zondrel" / "session.json");
    ASSERT_TRUE(manager.login());
    ASSERT_TRUE(manager.handle_callback("sk-1", "alice"));
    // Confirms that the reported path is also the one written to.
    EXPECT_TRUE(std::filesystem::exists(root_ / "Zondrel" / "session.json"));
}

}  // namespace
}  // namespace dorvella
