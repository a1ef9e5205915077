/*
 * Runs write_file_atomically() against a real folder and checks content, permission bits, links
 * and leftovers. The fixture gives a test its own randomly named folder and deletes it afterwards,
 * so entries() can count exactly what a call left behind.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    AtomicFileTest() {
        std::random_device rd;
        dir = fs::temp_directory_path() /
              ("dorvella-af-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~AtomicFileTest() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Hidden names count too, so a temporary file starting with a dot would be noticed; subfolders
    // are not entered.
    int entries() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            (void)e;
            ++n;
        }
        return n;
    }
    fs::path dir;
};

TEST_F(AtomicFileTest, CreatesWithTheGivenModeAndReplacesKeepingTheMode) {
    fs::path file = dir / "settings.toml";
    ASSERT_TRUE(write_file_atomically(file, "one", 0600).ok);
    EXPECT_EQ(read(file), "one");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ::chmod(file.c_str(), 0644);
    // The mode argument applies to a new file: 0600 is passed again here, yet the file keeps its
    // 0644.
    ASSERT_TRUE(write_file_atomically(file, "two", 0600).ok);
    EXPECT_EQ(read(file), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldStateAndNoTemporaryFile) {
    fs::create_directory(dir / "folder");
    AtomicWriteResult result = write_file_atomically(dir / "folder", "x");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("not a regular file"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    result = write_file_atomically(dir / "missing" / "file", "x");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // The one entry is "folder", so neither a temporary file nor the missing parent folder was
    // created.
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, ALinkIsFollowedAndKept) {
    fs::path real = dir / "real.toml";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // call.
    std::ofstream(real) << "old";
    fs::create_symlink(real, dir / "link.toml");
    ASSERT_TRUE(write_file_atomically(dir / "link.toml", "new").ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
    EXPECT_EQ(read(real), "new");

    // a link to a file that does not exist yet: the file is created where the link points
    fs::create_symlink("later.toml", dir / "dangling.toml");
    // The link's target is relative and has to be resolved from the link's own folder, not from
    // the working folder.
    ASSERT_TRUE(write_file_atomically(dir / "dangling.toml", "made").ok);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.toml"));
    EXPECT_EQ(read(dir / "later.toml"), "made");
}

}  // namespace
}  // namespace dorvella::platform
