/*
 * Runs the browser login and keeps its result, a key and a user, in memory and in a session file.
 * login() notes the start time and opens the browser; take_callback() accepts one callback within
 * the time window, stores the pair and saves it. The constructor loads an earlier session, and a
 * file that cannot be used is renamed rather than deleted. On disk the key is protected and
 * written as Base64. state_mutex_ guards the key, the user and the pending time; file_mutex_
 * covers saving and deleting. Where both are needed, file_mutex_ is taken first, and reversing
 * that could deadlock.
 */
#include "services/auth/simple_auth_manager.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <fmt/format.h>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "config/settings_reader.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "services/auth/session_file.h"
#include "utils/logging.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

constexpr LogCategory kCategory = LogCategory::SECURITY;

// A free function rather than a member, because the static default_session_file logs too and has
// no object to take a logger from.
Logger& auth_logger() {
    return setup_logger("simple_auth_manager", kCategory);
}

// Gives nothing both without settings and for an absent value; the constructor treats the two
// alike.
std::optional<std::string> configured_login_url(const SettingsReader* settings) {
    if (!settings) {
        return std::nullopt;
    }
    // The stored value as it is: one that is no address is reported by the login's own check.
    const Value value = settings->stored(keys::FrontendUrl::name);
    if (value.is_null()) {
        return std::nullopt;
    }
    return to_display_string(value);
}

// Goes through UTF-8 on every platform. path::string() would use the system's code page on Windows
// and could fail on a folder name it cannot express.
std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string read_text_file(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as stored, without line-end translation on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Cannot open session file for reading");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file is no error here: inserting no characters marks the output stream as failed,
    // not `in`. The empty text goes on to parse_session, which refuses it as invalid JSON.
    if (in.bad()) {
        throw std::runtime_error("Cannot read session file");
    }
    return text.str();
}

// Text that can stand as a key: valid UTF-8, not blank, no control characters.
bool is_usable_key_text(std::string_view text) {
    // The bytes must be unsigned: where char is signed, the bytes of a non-ASCII character are
    // negative, would compare below 0x20 and be refused. A key such as "abc" followed by a newline
    // fails on the byte 0x0a.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return utf8::is_valid(text) && !utf8::is_blank(text);
}

}  // namespace

// Construction fails only for a missing data protection among the arguments checked here. A
// missing login address is just logged, so that a stored session can still be loaded and used.
SimpleAuthManager::SimpleAuthManager(std::shared_ptr<platform::DataProtection> protection,
                                     std::optional<std::string> login_url,
                                     const SettingsReader* settings,
                                     SimpleAuthManagerOptions options)
    : logger_(auth_logger()),
      settings_(settings),
      protection_(protection
                      ? std::move(protection)
                      : throw std::invalid_argument("SimpleAuthManager needs a data protection")),
      open_browser_(std::move(options.open_browser)),
      steady_now_(std::move(options.steady_now)),
      local_now_(std::move(options.local_now)) {
    try {
        // An address passed in wins over the settings; an empty one counts as not given.
        if (login_url && !login_url->empty()) {
            login_url_ = std::move(login_url);
        } else {
            login_url_ = configured_login_url(settings_);
        }
    } catch (const std::exception&) {
        // A failed read of the settings must not stop the construction; it ends as "not
        // configured" below.
        login_url_.reset();
    }
    if (!login_url_ || login_url_->empty()) {
        log_error(logger_, "auth.frontend_url not configured", kCategory);
    }
    // Each function left empty in the options gets its real counterpart, so later code can call
    // all three without checking them.
    if (!open_browser_) {
        open_browser_ = system_browser_opener();
    }
    // A steady clock measures the login window, so setting the system time neither shortens nor
    // stretches it.
    if (!steady_now_) {
        steady_now_ = [] { return std::chrono::steady_clock::now(); };
    }
    if (!local_now_) {
        local_now_ = current_local_time;
    }
    session_file_ = options.session_file ? *options.session_file : default_session_file();
    // Saves interrupted by a crash or a kill leave their temporary files beside the file.
    if (const std::size_t stale = platform::remove_stale_temporary_files(session_file_)) {
        log_info(logger_,
                 "Removed " + std::to_string(stale) +
                     " temporary file(s) left by an interrupted session save",
                 kCategory);
    }
    // Comes last because loading needs session_file_ and protection_, and may write the file again
    // at once.
    _load_session();
}

SimpleAuthManager::~SimpleAuthManager() = default;

std::filesystem::path SimpleAuthManager::default_session_file() {
    Logger& logger = auth_logger();
    std::error_code cwd_error;
    // With an error code, current_path returns an empty path instead of throwing, and the fallback
    // is then the bare file name, relative to the working directory.
    const std::filesystem::path fallback =
        std::filesystem::current_path(cwd_error) / SESSION_FILE_NAME;

    std::optional<std::filesystem::path> base;
    bool create_base = false;
    if (const QString appdata = qEnvironmentVariable("APPDATA"); !appdata.isEmpty()) {
        // Passing UTF-16 keeps folder names outside ASCII intact whatever the system's code page
        // is.
        base = std::filesystem::path(appdata.toStdU16String());
    } else {
        // Without APPDATA the platform's per-user data folder stands in (none on Windows, where
        // APPDATA is that folder), so that a file holding a key does not land in whatever folder
        // the program was started from.
        if (auto data = platform::user_data_dir()) {
            base = std::move(*data);
        }
        create_base = true;
    }
    if (!base) {
        return fallback;
    }
    const std::filesystem::path dir = *base / "Zondrel";
    std::error_code ec;
    if (create_base) {
        std::filesystem::create_directories(*base, ec);
    }
    if (!ec) {
        std::filesystem::create_directory(dir, ec);
    }
    // is_directory also returns false when its own check fails. The second test of ec keeps that
    // error instead of replacing it with "not a directory".
    if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        log_warning(logger,
                    fmt::format("Could not create user data directory, using current directory: {}",
                                ec.message()),
                    kCategory);
        return fallback;
    }
    return dir / SESSION_FILE_NAME;
}

bool SimpleAuthManager::_validate_login_url() const {
    if (!login_url_ || login_url_->empty()) {
        log_error(logger_, "auth.frontend_url not configured", kCategory);
        return false;
    }
    // Only the beginning is checked, and in lower case. It keeps a value such as "8080" or a file
    // path from being handed to the browser.
    if (!login_url_->starts_with("http://") && !login_url_->starts_with("https://")) {
        log_error(logger_, "Invalid auth.frontend_url format: " + *login_url_, kCategory);
        return false;
    }
    return true;
}

std::string SimpleAuthManager::_construct_login_url() const {
    return fmt::format("{}/login?from={}&redirect_uri={}", login_url_.value_or(""),
                       CLIENT_IDENTIFIER, CALLBACK_SCHEME);
}

// True means that the browser was asked to open the page, not that the user is logged in; that is
// settled later in take_callback.
bool SimpleAuthManager::login() {
    try {
        if (!_validate_login_url()) {
            return false;
        }
        log_info(logger_, "Starting browser login process", kCategory);
        const std::string url = _construct_login_url();
        log_info(logger_, "Opening browser to: " + url, kCategory);

        // The login counts as pending before the browser opens, so that even an instant
        // callback finds it; it is withdrawn again when no browser opens.
        std::optional<std::chrono::steady_clock::time_point> earlier;
        {
            std::lock_guard lock(state_mutex_);
            // Keeps the previous start time for the failure case below. If a first login page is
            // still open and a second attempt finds no browser, the first one can still complete
            // within its own window.
            earlier = std::exchange(login_pending_since_, steady_now_());
        }
        // Called without the lock: a callback arriving while the browser opens needs state_mutex_
        // in take_callback and would otherwise have to wait, or deadlock if it came on this same
        // thread.
        if (!open_browser_(url)) {
            {
                std::lock_guard lock(state_mutex_);
                login_pending_since_ = earlier;
            }
            log_error(logger_, "Failed to open browser - no suitable browser found", kCategory);
            return false;
        }
        log_info(logger_, "Browser login initiated successfully", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to start login process: {}", e.what()), kCategory,
                  {}, e);
        return false;
    }
}

bool SimpleAuthManager::handle_callback(const std::string& api_key, const std::string& username,
                                        std::optional<std::string> email) {
    // NOT_SAVED becomes false as well, although the key and user are then set in memory. Callers
    // that need the difference use take_callback.
    return take_callback(api_key, username, std::move(email)) == CallbackOutcome::ACCEPTED;
}

CallbackOutcome SimpleAuthManager::take_callback(const std::string& api_key,
                                                 const std::string& username,
                                                 std::optional<std::string> email) {
    try {
        // The checks of the text come before the pending login is touched, so a malformed callback
        // does not use it up and a proper one can still follow.
        if (utf8::is_blank(api_key)) {
            log_error(logger_, "Missing or empty API key in callback", kCategory);
            return CallbackOutcome::INVALID;
        }
        if (utf8::is_blank(username)) {
            log_error(logger_, "Missing or empty username in callback", kCategory);
            return CallbackOutcome::INVALID;
        }
        // A key that the next start could not load back would be a login lost at that start.
        if (!is_usable_key_text(api_key)) {
            log_error(logger_,
                      "API key in callback is not usable text (control characters or invalid "
                      "UTF-8)",
                      kCategory);
            return CallbackOutcome::INVALID;
        }
        {
            std::lock_guard lock(state_mutex_);
            const auto now = steady_now_();
            // The end of the window is included: a callback exactly LOGIN_PENDING_WINDOW after the
            // start still counts. With no start time the comparison is skipped.
            const bool pending =
                login_pending_since_ && now - *login_pending_since_ <= LOGIN_PENDING_WINDOW;
            // A pending login is used up by its first callback; an expired one is dropped.
            login_pending_since_.reset();
            if (!pending) {
                log_warning(logger_, "Ignoring authentication callback: no login in progress",
                            kCategory);
                return CallbackOutcome::NO_LOGIN_PENDING;
            }
            log_info(logger_,
                     "Processing authentication callback for user: " + escape_for_log(username),
                     kCategory);
            // Both members change under one lock, so a reader on another thread sees the pair
            // complete. An accepted callback replaces a user who was already logged in.
            user_info_ = UserInfo{username, std::move(email), local_now_()};
            api_key_ = api_key;
        }
        // Must run after the lock is released, since _save_session takes file_mutex_ and then
        // state_mutex_ itself; a std::mutex cannot be locked twice by one thread.
        if (_save_session()) {
            log_info(logger_, "Authentication successful", kCategory);
            return CallbackOutcome::ACCEPTED;
        }
        log_error(logger_, "Failed to save session", kCategory);
        // The new login stays in memory and works for this run; only its copy on disk is missing.
        return CallbackOutcome::NOT_SAVED;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to handle authentication callback: {}", e.what()),
                  kCategory, {}, e);
        return CallbackOutcome::INVALID;
    }
}

void SimpleAuthManager::logout() {
    try {
        log_info(logger_, "Logging out user", kCategory);
        {
            // Clearing and deleting under the file lock: a save running on the callback thread
            // then either finishes before (and its file is deleted) or sees the cleared state.
            std::lock_guard file_lock(file_mutex_);
            {
                std::lock_guard lock(state_mutex_);
                // The memory is cleared before the file is touched, so an error from the file
                // system, logged below, still leaves the running program logged out.
                api_key_.reset();
                user_info_.reset();
            }
            if (std::filesystem::exists(session_file_)) {
                std::filesystem::remove(session_file_);
                log_info(logger_, "🗑️ Session file deleted", kCategory);
            }
        }
        log_info(logger_, "Logout completed", kCategory);
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Error during logout: {}", e.what()), kCategory, {}, e);
    }
}

bool SimpleAuthManager::is_authenticated() const {
    std::lock_guard lock(state_mutex_);
    // Both are required, so that a caller who sees true can expect a user as well as a key.
    return api_key_.has_value() && user_info_.has_value();
}

std::optional<std::string> SimpleAuthManager::get_api_key() const {
    std::lock_guard lock(state_mutex_);
    return api_key_;
}

std::optional<std::string> SimpleAuthManager::get_gateway_url() const {
    // Takes and releases the lock before the environment and settings are read. The answer can be
    // outdated by a logout right after, which is why CredentialManager checks the address and key
    // together.
    if (!is_authenticated()) {
        return std::nullopt;
    }
    // The variable goes before the settings. One that is set but empty counts as set and gives an
    // empty address, which CredentialManager does not accept as a complete pair.
    if (qEnvironmentVariableIsSet("AI_GATEWAY_URL")) {
        return qEnvironmentVariable("AI_GATEWAY_URL").toStdString();
    }
    // The gateway the installation is configured for (the start-up check requires it); the
    // built-in address, a port on this machine, only when there is none.
    if (settings_ != nullptr) {
        // A blank setting is treated like a missing one and leads to the built-in address.
        if (auto url = settings_->find<keys::GatewayUrl>(); url && !utf8::is_blank(*url)) {
            return *url;
        }
    }
    return std::string(DEFAULT_GATEWAY_URL);
}

std::optional<UserInfo> SimpleAuthManager::get_user_info() const {
    std::lock_guard lock(state_mutex_);
    return user_info_;
}

bool SimpleAuthManager::_save_session() {
    auto timing = performance_monitor(logger_, "Session save", kCategory);
    try {
        // Held until the file is written, so two saves cannot overlap and a logout cannot delete
        // the file halfway through.
        std::lock_guard file_lock(file_mutex_);
        std::optional<std::string> key;
        std::optional<UserInfo> user;
        {
            std::lock_guard lock(state_mutex_);
            // Copies are taken so that state_mutex_ is free again during the slow part, and
            // is_authenticated and the getters do not wait for encryption or the disk.
            key = api_key_;
            user = user_info_;
        }
        // Reached when a logout cleared the state before this save got the file lock; writing now
        // would bring the session back.
        if (!key || !user) {
            log_warning(logger_, "No session data to save", kCategory);
            return false;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(key->data());
        const auto blob = protection_->protect(std::span<const std::uint8_t>(bytes, key->size()));
        if (!blob) {
            // Never fall back to writing the key unprotected.
            throw std::runtime_error("the key could not be protected for the current user");
        }
        // The protected key is arbitrary bytes, which JSON text cannot hold, so it is stored as
        // Base64. _load_session undoes the two steps in reverse order.
        const QByteArray stored =
            QByteArray(reinterpret_cast<const char*>(blob->data()), qsizetype(blob->size()))
                .toBase64();
        // An older file may carry wider permissions; narrow them before the key goes in (the
        // replacement keeps the file's mode, and a new file is created owner-only).
        std::error_code ec;
        if (std::filesystem::exists(session_file_, ec)) {
            std::filesystem::permissions(
                session_file_,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                std::filesystem::perm_options::replace, ec);
            // Failing to narrow the permissions is only logged and the save goes on; what is
            // written is the protected key.
            if (ec) {
                log_warning(logger_, "Could not set secure file permissions: " + ec.message(),
                            kCategory);
            }
        }
        // The atomic write replaces the file as a whole, so an interrupted save does not leave
        // half a session behind. 0600 lets only the owner read and write.
        const auto written = platform::write_file_atomically(
            session_file_, render_session(stored.toStdString(), *user), 0600);
        if (!written) {
            throw std::runtime_error(written.error().message);
        }
        log_info(logger_, "Session saved successfully", kCategory);
        return true;
    } catch (const std::exception& e) {
        log_error(logger_, fmt::format("Failed to save session: {}", e.what()), kCategory, {}, e);
        return false;
    }
}

bool SimpleAuthManager::_load_session() {
    bool stored_in_clear = false;
    {
        // The inner block ends the timing of the load before a possible rewrite below, which is
        // timed by _save_session itself.
        auto timing = performance_monitor(logger_, "Session load", kCategory);
        std::error_code ec;
        // An error while checking also counts as "no file": the program starts logged out and
        // leaves the path alone.
        if (!std::filesystem::exists(session_file_, ec)) {
            log_info(logger_, "No existing session file found", kCategory);
            return false;
        }
        try {
            const StoredSession stored = parse_session(read_text_file(session_file_));

            std::string key;
            // The strict option matters: by default Qt skips characters outside the alphabet, and
            // a plain key with a "-" in it would decode to meaningless bytes instead of being
            // recognised as plain text.
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray::fromStdString(stored.api_key), QByteArray::AbortOnBase64DecodingErrors);
            // A failed decoding gives an empty span, which leads to the plain-key branch. The span
            // points into `decoded`, so that must live as long as it.
            const std::span<const std::uint8_t> blob(
                reinterpret_cast<const std::uint8_t*>(decoded.decoded.constData()),
                decoded ? std::size_t(decoded.decoded.size()) : 0);
            // Valid Base64 alone proves nothing: a plain key "abcd1234" also decodes, to 6 bytes.
            // is_protected decides whether the bytes are a protected key or the stored text is the
            // key itself.
            if (!blob.empty() && protection_->is_protected(blob)) {
                auto opened = protection_->unprotect(blob);
                if (!opened) {
                    // Protected, but its key is gone (or belongs to another user). Taking the
                    // blob for a key would send it to the gateway and, once saved again under
                    // a new key, lose the real key for good.
                    log_warning(logger_,
                                "The stored API key in " + path_text(session_file_) +
                                    " cannot be decrypted (its data-protection key is missing "
                                    "or belongs to another user); starting logged out",
                                kCategory);
                    _set_aside_session();
                    return false;
                }
                key.assign(opened->begin(), opened->end());
                // Unprotecting gives raw bytes, so the result must pass the same check as a key
                // from a callback. The exceptions thrown from here on end in the catch below,
                // which sets the file aside.
                if (!is_usable_key_text(key)) {
                    throw SessionFormatError("The stored API key is not valid text");
                }
            } else {
                // A key typed into the file, or written before keys were protected.
                if (!is_usable_key_text(stored.api_key)) {
                    throw SessionFormatError("The stored API key could not be recovered");
                }
                key = stored.api_key;
                stored_in_clear = true;
            }

            std::string reason;
            std::optional<UserInfo> user = UserInfo::from_dict(stored.user_info, &reason);
            if (!user) {
                throw SessionFormatError(reason);
            }
            // Copied for the log line, because `user` is moved into the member before that line is
            // written.
            const std::string username = user->username;
            {
                std::lock_guard lock(state_mutex_);
                // Stored only once the key and the user have both passed their checks, so a file
                // with a good key and a bad user does not log anyone in.
                api_key_ = std::move(key);
                user_info_ = std::move(user);
            }
            log_info(logger_, "Session loaded for user: " + escape_for_log(username), kCategory);
        } catch (const std::exception& e) {
            log_warning(logger_,
                        fmt::format("Failed to load session, setting the file aside: {}", e.what()),
                        kCategory);
            {
                std::lock_guard lock(state_mutex_);
                api_key_.reset();
                user_info_.reset();
            }
            _set_aside_session();
            return false;
        }
    }
    // The result of the save is not looked at: if it fails, _save_session logs the reason, the
    // login stays loaded and the next start finds the plain key again.
    if (stored_in_clear) {
        // Rewrite the file at once so that the key does not stay readable at rest.
        _save_session();
    }
    return true;
}

// Renames the unusable file so that the next start finds none, while its content stays available
// to the user. Errors are logged, not thrown, because this also runs inside a catch block during
// construction.
void SimpleAuthManager::_set_aside_session() {
    std::error_code ec;
    // Looks at the entry itself without following a link, so a link whose target is gone is still
    // found and moved out of the way.
    const auto status = std::filesystem::symlink_status(session_file_, ec);
    if (ec || !std::filesystem::exists(status)) {
        return;
    }
    if (std::filesystem::is_directory(status)) {
        log_error(logger_,
                  "Failed to set the unusable session file aside: " + path_text(session_file_) +
                      " is a folder",
                  kCategory);
        return;
    }
    // session.json.bad-<local time>, numbered when one of that second exists already.
    const std::string stem =
        session_file_.filename().string() + ".bad-" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    std::filesystem::path aside = session_file_.parent_path() / stem;
    // The first name has no number, the next ones end in "-2", "-3" and so on. The search is
    // needed because a rename replaces an existing file on POSIX systems, and an earlier copy
    // would be lost.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
        aside = session_file_.parent_path() / (stem + "-" + std::to_string(n));
    }
    // The new name is in the same folder, so this is a plain rename within one file system and no
    // copy of the content is made.
    std::filesystem::rename(session_file_, aside, ec);
    if (ec) {
        log_error(logger_, "Failed to set the unusable session file aside: " + ec.message(),
                  kCategory);
        return;
    }
    // It may hold a key: owner-only, whatever the file had.
    std::filesystem::permissions(
        aside, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
    log_info(logger_, "Unusable session file kept as " + path_text(aside), kCategory);
}

}  // namespace dorvella
