#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "temp_dir/temp_dir.h"

namespace dorvella::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    static std::string read(const fs::path& p) { return testing::read_file(p); }
    int entries() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            (void)e;
            ++n;
        }
        return n;
    }
    testing::TempDir temp;
    const fs::path& dir = temp.path();
};

TEST_F(AtomicFileTest, CreatesWithTheGivenModeAndReplacesKeepingTheMode) {
    fs::path file = dir / "settings.toml";
    ASSERT_TRUE(write_file_atomically(file, "one", 0600).ok());
    EXPECT_EQ(read(file), "one");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(file, "two", 0600).ok());
    EXPECT_EQ(read(file), "two");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldStateAndNoTemporaryFile) {
    fs::create_directory(dir / "folder");
    Result<void> result = write_file_atomically(dir / "folder", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("not a regular file"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    result = write_file_atomically(dir / "missing" / "file", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, ALinkIsFollowedAndKept) {
    fs::path real = dir / "real.toml";
    std::ofstream(real) << "old";
    fs::create_symlink(real, dir / "link.toml");
    ASSERT_TRUE(write_file_atomically(dir / "link.toml", "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.toml"));
    EXPECT_EQ(read(real), "new");

    // a link to a file that does not exist yet: the file is created where the link points
    fs::create_symlink("later.toml", dir / "dangling.toml");
    ASSERT_TRUE(write_file_atomically(dir / "dangling.toml", "made").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.toml"));
    EXPECT_EQ(read(dir / "later.toml"), "made");
}

TEST_F(AtomicFileTest, StaleTemporaryFilesOfTheFileAreRemovedAndNothingElse) {
    const fs::path file = dir / "settings.toml";
    std::ofstream(file) << "kept";
    const char* removed[] = {".settings.toml.tmp-Ab3xYz", ".settings.toml.tmp-000000"};
    const char* kept[] = {
        ".settings.toml.tmp-short",   // not six characters
        ".settings.toml.tmp-abc_de",  // not of mkostemp's alphabet
        ".session.json.tmp-Ab3xYz",   // another file's
        "settings.toml.tmp-Ab3xYz",   // not hidden
        ".settings.toml.bak-Ab3xYz",  // another suffix
    };
    for (const char* name : removed) {
        std::ofstream(dir / name) << "partial";
    }
    for (const char* name : kept) {
        std::ofstream(dir / name) << "other";
    }
    // A folder with a matching name is not a file of ours.
    fs::create_directory(dir / ".settings.toml.tmp-Folder");

    EXPECT_EQ(remove_stale_temporary_files(file), 2u);
    for (const char* name : removed) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir / ".settings.toml.tmp-Folder"));
    EXPECT_EQ(read(file), "kept");
    EXPECT_EQ(remove_stale_temporary_files(file), 0u);
}

// The attack: a save loop killed again and again leaves temporary files behind; the file is
// never damaged, and the next clean-up removes every left-over.
TEST_F(AtomicFileTest, SavesKilledMidwayLeaveNothingAfterTheCleanUp) {
    const fs::path file = dir / "session.json";
    const std::string content(64 * 1024, 'k');
    ASSERT_TRUE(write_file_atomically(file, content).ok());
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        // The child says when its first save is done, so that the kill lands in the loop and
        // not before it (a slow start, as under ThreadSanitizer, would otherwise absorb it).
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            (void)write_file_atomically(file, content);
            const char ready = 1;
            (void)!::write(started[1], &ready, 1);
            for (;;) {
                (void)write_file_atomically(file, content);
            }
        }
        ::close(started[1]);
        char ready = 0;
        EXPECT_EQ(::read(started[0], &ready, 1), 1) << "the saving child did not start";
        ::close(started[0]);
        ::usleep(200 + random() % 3000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(read(file), content);
    // Without left-overs the kills missed every save, and the clean-up below shows nothing.
    const int left = entries() - 1;
    ASSERT_GT(left, 0) << "no kill interrupted a save";
    EXPECT_EQ(remove_stale_temporary_files(file), static_cast<std::size_t>(left));
    EXPECT_EQ(entries(), 1) << "temporary files are left";
}

}  // namespace
}  // namespace dorvella::platform
