/*
 * Gives login tests a world of their own: a temporary folder, a key store below it, a recorded
 * browser and hand-moved clocks. AuthEnvironment passes these to a SimpleAuthManager as callbacks
 * that capture the environment itself, so the environment has to outlive each manager it makes.
 * The list of opened addresses is guarded by a mutex and the browser result and clocks are
 * atomics, because tests call the manager from several threads.
 */
#pragma once

// Shared pieces of the login and credential tests: environment overrides, a private folder with
// its own data-protection key, and a login manager with a scripted browser and clocks.

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/os.h"
#include "scoped_env/scoped_env.h"
#include "services/auth/simple_auth_manager.h"

namespace dorvella::testing {

inline std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on disk. A file that cannot be opened yields an
    // empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed before the function returns and the
    // file can be read at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline LocalDateTime local_time(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
    using namespace std::chrono;
    return local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// A temporary folder that also holds this test's data-protection key (the real backend of the
// platform, keyed under XDG_DATA_HOME), a browser that records what it is asked to open, and
// clocks that the test moves.
class AuthEnvironment {
public:
    AuthEnvironment()
        : root_(dir_.path().toStdString()),
          data_home_("XDG_DATA_HOME", (root_ / "data").string()),
          protection_(platform::system_os().data_protection) {}

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path session_path() const { return root_ / "Zondrel" / "session.json"; }
    const std::shared_ptr<platform::DataProtection>& protection() const { return protection_; }

    void set_browser_result(bool ok) { browser_ok_ = ok; }
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Adds to the current value, so repeated calls accumulate. Coarser units such as minutes
    // convert to the clock's own tick on the way in.
    void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }
    void set_local_time(LocalDateTime time) { local_ticks_ = time.time_since_epoch().count(); }

    SimpleAuthManagerOptions options(std::optional<std::filesystem::path> session = {}) {
        SimpleAuthManagerOptions o;
        o.open_browser = [this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return browser_ok_.load();
        };
        // A path given by the caller replaces the default completely.
        o.session_file = session ? *session : session_path();
        o.steady_now = [this] {
            return std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(ticks_.load()));
        };
        // The stored count is read as microseconds, so it must come from a LocalDateTime that
        // counts in microseconds too, as set_local_time() assumes.
        o.local_now = [this] { return LocalDateTime(std::chrono::microseconds(local_ticks_)); };
        return o;
    }

    std::unique_ptr<SimpleAuthManager> make_manager(
        std::optional<std::string> login_url = std::string("https://gw.example"),
        std::optional<std::filesystem::path> session = {}) {
        // Only the default session folder is created here; a caller's own path is used as it
        // stands, whether or not its folder exists.
        if (!session) {
            std::filesystem::create_directories(session_path().parent_path());
        }
        // A second call without a path yields another manager on the same session file with the
        // same protection object. Tests use this to play a restart and see what was stored.
        return std::make_unique<SimpleAuthManager>(protection_, std::move(login_url), nullptr,
                                                   options(std::move(session)));
    }

private:
    // Members are initialised in this order, and it matters: the root needs the folder, and
    // XDG_DATA_HOME must point into the root before the protection object is obtained. Destruction
    // runs backwards, so the folder goes last.
    QTemporaryDir dir_;
    std::filesystem::path root_;
    ScopedEnv data_home_;
    std::shared_ptr<platform::DataProtection> protection_;
    // Mutable so that the const opened_urls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::atomic<bool> browser_ok_{true};
    std::atomic<std::chrono::steady_clock::rep> ticks_{
        std::chrono::steady_clock::duration(std::chrono::hours(1000)).count()};
    std::atomic<std::int64_t> local_ticks_{
        local_time(2025, 1, 31, 14, 5, 9, 123456).time_since_epoch().count()};
};

}  // namespace dorvella::testing
