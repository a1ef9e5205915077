// The user folders on Windows.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "platform/paths.h"

namespace dorvella::platform {
namespace {

// Checks the per-user folders against the APPDATA and LOCALAPPDATA variables of the test's own
// process, so the expected paths hold for whichever user runs it.
TEST(PathsWin32, UserDataDirIsTheApplicationDataFolder) {
    auto dir = user_data_dir();
    ASSERT_TRUE(dir) << to_string(dir.error());
    wchar_t appdata[MAX_PATH * 4] = {};
    // The call returns 0 when the variable is missing, which ends the test before an empty path is
    // compared.
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH * 4), 0u);
    EXPECT_EQ(*dir, std::filesystem::path(appdata));
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    // The instance lock and the channel use kernel names on Windows, no runtime folder.
    EXPECT_FALSE(user_runtime_dir());
}

TEST(PathsWin32, AnInstalledProgramsFoldersAreTheUsersOwn) {
    wchar_t appdata[MAX_PATH * 4] = {};
    wchar_t local[MAX_PATH * 4] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH * 4), 0u);
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH * 4), 0u);
    // A failed lookup becomes an empty path here, so it shows as a mismatch instead of
    // dereferencing a result without a value.
    EXPECT_EQ(user_settings_dir().value_or(std::filesystem::path()),
              std::filesystem::path(appdata) / L"Dorvella");
    EXPECT_EQ(user_log_dir().value_or(std::filesystem::path()),
              std::filesystem::path(local) / L"Dorvella" / L"log");
}

}  // namespace
}  // namespace dorvella::platform
