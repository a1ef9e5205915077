// The settings folder cannot be swapped underneath the store: another user (a helper run as
// "nobody") renames the folder away inside a parent she may write to and puts her own settings
// (her gateway address) in its place. The store, which opened the folder before, never reads
// hers; and such a folder is not chosen in the first place.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config_manager.h"
#include "fake_data_protection.h"
#include "platform/file_trust.h"
#include "temp_dir/temp_dir.h"

namespace dorvella {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* MINE = "[ai_services]\nai_gateway_url = \"https://mine.example/v1\"\n";
constexpr const char* HERS = "[ai_services]\nai_gateway_url = \"https://hers.example/v1\"\n";

// Runs `script` with sh as the user nobody; its exit code.
int as_nobody(const std::string& script) {
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + script + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsFolderSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || std::system("command -v setpriv > /dev/null") != 0) {
            GTEST_SKIP() << "needs root and setpriv to act as another user";
        }
        // The parent is shared: root's, open to everyone.
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directory(shared());
        ::chmod(shared().c_str(), 0777);
        fs::create_directory(folder());
        ::chmod(folder().c_str(), 0700);
        write_file(folder() / "settings.toml", MINE);
        ::chmod((folder() / "settings.toml").c_str(), 0600);
    }
    fs::path shared() const { return dir.path() / "shared"; }
    fs::path folder() const { return shared() / "dorvella"; }

    // Nobody renames the folder away and puts hers in its place; true when that worked.
    bool swap() const {
        const std::string f = folder().string();
        return as_nobody("mv " + f + " " + f + ".gone && mkdir " + f + " && printf \"" +
                         "[ai_services]\\nai_gateway_url = \\\"https://hers.example/v1\\\"\\n" +
                         "\" > " + f + "/settings.toml && chmod 600 " + f + "/settings.toml") == 0;
    }

    testing::TempDir dir;
    std::shared_ptr<testing::FakeDataProtection> protection =
        std::make_shared<testing::FakeDataProtection>();
};

TEST_F(SettingsFolderSwapTest, AReloadAfterTheSwapReadsTheFolderTheStoreOpened) {
    ConfigManager cm(folder(), protection);
    ASSERT_EQ(cm.get("ai_services.ai_gateway_url"), Value("https://mine.example/v1"));

    ASSERT_TRUE(swap()) << "the helper could not swap the folder";
    ASSERT_EQ(read_file(folder() / "settings.toml"), HERS);

    ASSERT_TRUE(cm.reload());
    EXPECT_EQ(cm.get("ai_services.ai_gateway_url"), Value("https://mine.example/v1"));
    ASSERT_TRUE(cm.set("ui.floating_window.theme", "dark"));
    ASSERT_TRUE(cm.save());
    // The save went into the user's folder (now under its new name), not into hers.
    EXPECT_EQ(read_file(folder() / "settings.toml"), HERS);
    const std::string moved = read_file(shared() / "dorvella.gone" / "settings.toml");
    EXPECT_NE(moved.find("theme = \"dark\""), std::string::npos) << moved;
    EXPECT_NE(moved.find("https://mine.example/v1"), std::string::npos) << moved;
}

TEST_F(SettingsFolderSwapTest, SuchAFolderIsNotTrustedAndAStickyParentStopsTheSwap) {
    const auto open_parent = platform::untrusted_parents_because(folder());
    ASSERT_TRUE(open_parent.has_value());
    EXPECT_NE(
        open_parent->find(shared().string() + " (above " + folder().string() + ") is not safe"),
        std::string::npos)
        << *open_parent;

    ::chmod(shared().c_str(), 01777);
    EXPECT_EQ(platform::untrusted_parents_because(folder()), std::nullopt);
    EXPECT_FALSE(swap()) << "the sticky bit let another user rename the folder";
    EXPECT_EQ(read_file(folder() / "settings.toml"), MINE);
}

}  // namespace
}  // namespace dorvella
