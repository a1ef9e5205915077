// The callback channel's thread delivers logins while the main thread starts logins, reads the
// session, logs out and swaps the login manager. Run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "auth_test_support.h"
#include "config/config_manager.h"
#include "services/auth/credential_manager.h"
#include "services/auth/simple_auth_manager.h"

namespace dorvella {
namespace {

using testing::AuthEnvironment;
using testing::write_file;

// With the pause of 300 microseconds after each callback, a run keeps the threads overlapping for
// at least 18 milliseconds.
constexpr int kCallbacks = 60;

// The number after the prefix ("key-17" -> "17").
std::string suffix(const std::string& text, std::string_view prefix) {
    // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value.
    // The substr() below still runs after a failure and throws if the text is shorter than the
    // prefix.
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    return text.substr(prefix.size());
}

// Key, user name and address of one callback carry the same number, so a mixture of two logins
// shows up as differing numbers.
TEST(AuthThreads, CallbacksReplaceKeyAndUserTogether) {
    AuthEnvironment env;
    auto manager = env.make_manager();
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    // The callback channel's thread.
    std::thread channel([&] {
        for (int i = 0; i < kCallbacks; ++i) {
            const std::string n = std::to_string(i);
            // A callback may be refused, so acceptances are counted and the test later asks only
            // for at least one.
            if (manager->handle_callback("key-" + n, "user-" + n, "u" + n + "@example.com")) {
                ++accepted;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // Set last, because the reader and the login loop both run until they see it.
        done = true;
    });
    // A reader as busy as the credential resolution on the processing thread.
    std::thread reader([&] {
        bool seen_login = false;
        while (!done) {
            // Read once into a local, so that the check and the update of `seen_login` judge the
            // same answer.
            const bool authenticated = manager->is_authenticated();
            // Nothing logs out here, so a login once seen never half-disappears.
            EXPECT_TRUE(authenticated || !seen_login);
            seen_login = seen_login || authenticated;
            if (const auto key = manager->get_api_key()) {
                // Only the form of the key is checked here. Key and user come from separate calls,
                // and a callback may land between them, so comparing their numbers would fail
                // without any fault.
                suffix(*key, "key-");
            }
            if (const auto user = manager->get_user_info()) {
                // Both fields come from one returned object, so their numbers must agree even
                // while callbacks are running.
                EXPECT_EQ(user->email, "u" + suffix(user->username, "user-") + "@example.com");
            }
            // The result is dropped; the call is there to overlap with the writes of the other
            // threads.
            manager->get_gateway_url();
        }
    });
    // The main thread starts logins.
    while (!done) {
        manager->login();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    channel.join();
    reader.join();

    // Without an accepted login the comparisons below would have nothing to compare, so the test
    // stops here.
    ASSERT_GT(accepted.load(), 0);
    const auto key = manager->get_api_key();
    const auto user = manager->get_user_info();
    ASSERT_TRUE(key && user);
    EXPECT_EQ(suffix(*key, "key-"), suffix(user->username, "user-"));
    // The file holds the last accepted pair.
    auto restarted = env.make_manager();
    // The new manager starts from the session file alone, and the writers have been joined, so
    // equality shows that file and memory ended on the same login.
    EXPECT_EQ(restarted->get_api_key(), key);
    EXPECT_EQ(restarted->get_user_info(), user);
}

// Whether the run ends logged in or logged out depends on timing, and either is fine. What must
// hold is that a restarted manager comes to the same answer as the running one.
TEST(AuthThreads, LogoutDuringCallbacksLeavesMemoryAndFileInAgreement) {
    AuthEnvironment env;
    auto manager = env.make_manager();
    std::atomic<bool> done{false};
    std::thread channel([&] {
        for (int i = 0; i < kCallbacks; ++i) {
            const std::string n = std::to_string(i);
            manager->handle_callback("key-" + n, "user-" + n);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done = true;
    });
    int round = 0;
    while (!done) {
        manager->login();
        // Rounds 3, 6, 9 and so on log out straight after starting a login, so a callback can fall
        // before, during or after the logout.
        if (++round % 3 == 0) {
            manager->logout();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    channel.join();

    auto restarted = env.make_manager();
    EXPECT_EQ(restarted->is_authenticated(), manager->is_authenticated());
    // After a final logout both sides are empty optionals, which compare equal, so one check
    // covers both endings.
    EXPECT_EQ(restarted->get_api_key(), manager->get_api_key());
}

TEST(AuthThreads, LoginManagerIsSwappedWhileCredentialsAreResolved) {
    AuthEnvironment env;
    // Gives deepseek a key of its own and configures no gateway, so openai can be served only by
    // the login.
    write_file(env.root() / "config" / "settings.toml", "[providers.deepseek]\napi_key = \"ds\"\n");
    ConfigManager config(env.root() / "config", env.protection());
    std::shared_ptr<SimpleAuthManager> auth = env.make_manager();
    ASSERT_TRUE(auth->login());
    ASSERT_TRUE(auth->handle_callback("sk-login", "alice"));
    CredentialManager credentials(config);

    std::atomic<bool> done{false};
    std::thread processing([&] {
        while (!done) {
            const SourcedCredentials best = credentials.get_best_credentials("openai");
            // While the manager is being swapped, a lookup may find it or not, but it must report
            // one whole state: the login's key, or no source at all.
            if (best.source == "gateway") {
                EXPECT_EQ(best.api_key, "sk-login");
            } else {
                EXPECT_EQ(best.source, "none");
            }
            // A provider's own key comes before the login, so the swapping must never show here.
            EXPECT_EQ(credentials.get_best_credentials("deepseek").source, "provider");
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Even rounds install the manager and odd rounds remove it. `auth` keeps its own
        // reference, so removal never destroys the manager while the other thread may be using it.
        credentials.set_auth_manager(i % 2 == 0 ? auth : nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
    // The thread uses `credentials` by reference, so it has to end before that object goes out of
    // scope.
    processing.join();
}

}  // namespace
}  // namespace dorvella
