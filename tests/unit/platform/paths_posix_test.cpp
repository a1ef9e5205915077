#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "scoped_env/scoped_env.h"
#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// Each per-user folder with the variable that moves it and where it lies under the home folder
// when the variable is not usable.
struct PathCase {
    const char* variable;
    std::function<Result<fs::path>()> folder;
    const char* under_home;
};

const PathCase CASES[] = {
    {"XDG_DATA_HOME", user_data_dir, ".local/share"},
    {"XDG_CONFIG_HOME", user_settings_dir, ".config/dorvella"},
    {"XDG_STATE_HOME", user_log_dir, ".local/state/dorvella/log"},
};

TEST(PerUserPathsTest, AnAbsoluteVariableMovesTheFolderAndARelativeOneIsIgnored) {
    testing::TempDir home;
    testing::TempDir elsewhere;
    ScopedEnv home_env("HOME", home.path().string());
    for (const PathCase& c : CASES) {
        SCOPED_TRACE(c.variable);
        {
            ScopedEnv absolute(c.variable, elsewhere.path().string());
            Result<fs::path> dir = c.folder();
            ASSERT_TRUE(dir);
            EXPECT_EQ(dir->string().rfind(elsewhere.path().string(), 0), 0u) << dir->string();
        }
        for (const char* relative : {"relative/data", ".", "./x", "~/data"}) {
            SCOPED_TRACE(relative);
            ScopedEnv env(c.variable, std::string(relative));
            Result<fs::path> dir = c.folder();
            ASSERT_TRUE(dir);
            EXPECT_TRUE(dir->is_absolute()) << dir->string();
            EXPECT_EQ(*dir, home.path() / c.under_home);
        }
    }
}

TEST(PerUserPathsTest, ARelativeRuntimeOrCacheFolderIsIgnored) {
    testing::TempDir home;
    testing::TempDir work;
    ScopedEnv home_env("HOME", home.path().string());
    const fs::path old_cwd = fs::current_path();
    fs::current_path(work.path());
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::string("run"));
    ScopedEnv cache("XDG_CACHE_HOME", std::string("cache"));
    Result<fs::path> dir = user_runtime_dir();
    fs::current_path(old_cwd);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->is_absolute()) << dir->string();
    // Nothing was made under the working folder.
    EXPECT_TRUE(fs::is_empty(work.path()));
    // With the relative variable ignored the shared fallback of this user is taken (or, when
    // another user holds it, a folder under the home folder's cache).
    const fs::path shared = fs::path("/tmp") / ("dorvella-" + std::to_string(::getuid()));
    EXPECT_TRUE(*dir == shared || *dir == home.path() / ".cache" / "dorvella" / "run")
        << dir->string();
}

}  // namespace
}  // namespace dorvella::platform
