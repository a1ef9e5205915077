#pragma once

// The browser login to the AI gateway and the session it leaves.
//
// login() opens the gateway's login page in the default browser; the page ends at
// zondrel://auth/callback with the user's key, which the running instance receives on its
// callback channel and hands to handle_callback(). The key and the user are kept in memory and
// in session.json (the key protected for the current user, the file owner-only and replaced
// atomically), so that a login survives a restart. A session file that cannot be used (not
// readable, not a session, or holding a protected key that no longer decrypts) is renamed to
// session.json.bad-<time>, never deleted nor overwritten, and the manager starts logged out.
//
// A callback is taken only while a login started by this manager is pending: from a successful
// login(), for LOGIN_PENDING_WINDOW, and only once. Any other callback is ignored, so a web page
// that opens the registered URL scheme cannot log the program into another account.
//
// Threads: handle_callback() runs on the callback channel's thread, everything else on the
// main thread. The key and the user are read and replaced together under one lock; writes of
// the session file are serialised. No operation throws.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data_protection.h"
#include "services/auth/user_info.h"

namespace dorvella {

class SettingsReader;
class Logger;

// What became of a login callback (see SimpleAuthManager::take_callback).
enum class CallbackOutcome {
    ACCEPTED,          // taken and saved
    NOT_SAVED,         // taken and kept in memory, but the session file could not be written
    NO_LOGIN_PENDING,  // refused: no login of this program was waiting for it
    INVALID,           // refused: a key or user name that cannot be used
};

// Opens a URL in the default browser; false when no browser could be asked to open it.
using BrowserOpener = std::function<bool(const std::string& url)>;

// The default opener: QDesktopServices::openUrl. Main thread only.
BrowserOpener system_browser_opener();

// Collaborators of SimpleAuthManager; an empty member means the real one.
struct SimpleAuthManagerOptions {
    // The browser (system_browser_opener()).
    BrowserOpener open_browser;
    // Where the session is kept (SimpleAuthManager::default_session_file()).
    std::optional<std::filesystem::path> session_file;
    // The clock of the pending-login window (std::chrono::steady_clock).
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    // The local time recorded as the login time (current_local_time()).
    std::function<LocalDateTime()> local_now;
};

class SimpleAuthManager {
public:
    static constexpr std::string_view CALLBACK_SCHEME = "zondrel://auth/callback";
    static constexpr std::string_view CLIENT_IDENTIFIER = "windows";
    static constexpr std::string_view SESSION_FILE_NAME = "session.json";
    // The gateway address of a login when AI_GATEWAY_URL is not set.
    static constexpr std::string_view DEFAULT_GATEWAY_URL = "http://localhost:3000/v1";
    // How long after login() its callback is accepted.
    static constexpr std::chrono::minutes LOGIN_PENDING_WINDOW{10};

    // `protection` protects the stored key; required (std::invalid_argument when null). The
    // login page's base address is `login_url` when given and not empty, else
    // `auth.frontend_url` of `settings` when one is given. Loads the session file.
    SimpleAuthManager(std::shared_ptr<platform::DataProtection> protection,
                      std::optional<std::string> login_url, const SettingsReader* settings,
                      SimpleAuthManagerOptions options = {});
    ~SimpleAuthManager();

    SimpleAuthManager(const SimpleAuthManager&) = delete;
    SimpleAuthManager& operator=(const SimpleAuthManager&) = delete;

    // Opens <base>/login?from=windows&redirect_uri=zondrel://auth/callback in the browser.
    // True when the browser was asked to open it; a login is then pending.
    bool login();

    // Takes the key and the user of a login callback, exactly as received, and saves the
    // session. True when the callback was taken and the session saved; when only the save
    // failed, the new login is kept in memory and the result is false.
    bool handle_callback(const std::string& api_key, const std::string& username,
                         std::optional<std::string> email = std::nullopt);
    // The same, telling why a callback was not taken. A key is refused (INVALID, before the
    // pending login is looked at) when it is blank, holds a control character or is not valid
    // UTF-8: the rule a stored session's key must pass when it is loaded.
    CallbackOutcome take_callback(const std::string& api_key, const std::string& username,
                                  std::optional<std::string> email = std::nullopt);

    // Forgets the key and the user and deletes the session file.
    void logout();

    bool is_authenticated() const;
    std::optional<std::string> get_api_key() const;
    // Nothing while not authenticated; else AI_GATEWAY_URL when it is set (even to the empty
    // text), else the configured ai_services.ai_gateway_url when it is not empty, else
    // DEFAULT_GATEWAY_URL.
    std::optional<std::string> get_gateway_url() const;
    std::optional<UserInfo> get_user_info() const;

    const std::filesystem::path& session_file() const { return session_file_; }

    // %APPDATA%\Zondrel\session.json. Without APPDATA: the user's data folder of this
    // platform with Zondrel under it, or session.json in the current folder where the platform
    // has no such folder; likewise when the Zondrel folder cannot be created (after a warning).
    static std::filesystem::path default_session_file();

private:
    bool _validate_login_url() const;
    std::string _construct_login_url() const;
    bool _save_session();
    bool _load_session();
    // Renames an unusable session file to session.json.bad-<time> beside it; never deletes it.
    void _set_aside_session();

    Logger& logger_;
    std::optional<std::string> login_url_;
    const SettingsReader* settings_;
    std::shared_ptr<platform::DataProtection> protection_;
    BrowserOpener open_browser_;
    std::function<std::chrono::steady_clock::time_point()> steady_now_;
    std::function<LocalDateTime()> local_now_;
    std::filesystem::path session_file_;

    // Guards api_key_, user_info_ and login_pending_since_.
    mutable std::mutex state_mutex_;
    std::optional<std::string> api_key_;
    std::optional<UserInfo> user_info_;
    std::optional<std::chrono::steady_clock::time_point> login_pending_since_;

    // Serialises every write and deletion of the session file; a save takes its snapshot of the
    // key and the user under it. Taken before state_mutex_ when both are held.
    std::mutex file_mutex_;
};

}  // namespace dorvella
