// The log folder with its fallback, and the start-up sweep of old logs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir/temp_dir.h"
#include "utils/log_files.h"
#include "utils/os_support.h"

namespace dorvella {
namespace {

using testing::TempDir;

TEST(LogDirTest, UsesLogFolderBesideTheProgramWhenWritable) {
    TempDir program, home;
    std::ostringstream notice;
    auto dir = choose_log_dir(program.path(), home.path(), notice);
    EXPECT_EQ(dir, program.path() / "log");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_FALSE(std::filesystem::exists(dir / "test_write.tmp"));
    EXPECT_EQ(notice.str(), "");
}

TEST(LogDirTest, FallsBackToHomeWhenTheProgramFolderCannotBeUsed) {
    TempDir program, home;
    // A regular file where the program folder should be: "log" cannot be created below it,
    // whoever runs the test.
    auto blocker = program.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    std::ostringstream notice;
    auto dir = choose_log_dir(blocker, home.path(), notice);
    EXPECT_EQ(dir, home.path() / ".dorvella" / "logs");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(notice.str().rfind("无法在程序目录创建日志文件夹，回退到用户主目录: ", 0), 0u)
        << notice.str();
}

// A log folder or log file that another user made (where they could, in a folder open to
// them) is never used: that user could read what is written there. Needs root to give the
// folder and the file to another user (the tests run as root in CI).
TEST(LogDirTest, AnotherUsersFolderOrFileIsNeverWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to create files owned by another user";
    }
    constexpr uid_t kNobody = 65534;
    TempDir program, home;
    const auto planted = program.path() / "log";
    std::filesystem::create_directory(planted);
    ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
    ::chmod(planted.c_str(), 0777);
    std::ostringstream notice;
    EXPECT_EQ(choose_log_dir(program.path(), home.path(), notice),
              home.path() / ".dorvella" / "logs");
    EXPECT_NE(notice.str().find("as a folder of this user's own"), std::string::npos)
        << notice.str();

    const auto file = home.path() / "errors.log";
    std::ofstream(file) << "";
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ::chmod(file.c_str(), 0666);
    os::AppendFile log;
    EXPECT_FALSE(log.open(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Logs hold excerpts of the user's texts: both folders are the user's alone.
TEST(LogDirTest, FoldersArePrivate) {
    TempDir program, home;
    std::ostringstream notice;
    EXPECT_EQ(mode_of(choose_log_dir(program.path(), home.path(), notice)), 0700u);
    // An existing folder left with wider permissions is narrowed.
    TempDir other;
    std::filesystem::create_directory(other.path() / "log");
    ::chmod((other.path() / "log").c_str(), 0755);
    EXPECT_EQ(mode_of(choose_log_dir(other.path(), home.path(), notice)), 0700u);

    auto blocker = program.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    auto fallback = choose_log_dir(blocker, home.path(), notice);
    EXPECT_EQ(mode_of(fallback), 0700u);
    EXPECT_EQ(mode_of(fallback.parent_path()), 0700u);
}

// A link planted under the probe's name must not truncate what it points to.
TEST(LogDirTest, WriteTestDoesNotWriteThroughALink) {
    TempDir program, home, elsewhere;
    const auto victim = elsewhere.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    std::filesystem::create_directory(program.path() / "log");
    std::filesystem::create_symlink(victim, program.path() / "log" / "test_write.tmp");
    std::ostringstream notice;
    auto dir = choose_log_dir(program.path(), home.path(), notice);
    EXPECT_EQ(testing::read_file(victim), "precious");
    EXPECT_EQ(dir, program.path() / "log");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "test_write.tmp")));
}

// Programs starting together probe the same folder at once; none of them may take the other's
// probe for an unwritable folder and log elsewhere.
TEST(LogDirTest, ProbesAtTheSameTimeAllUseTheProgramsFolder) {
    TempDir program, home;
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> starts;
    for (int t = 0; t < 4; ++t) {
        starts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::ostringstream notice;
                if (choose_log_dir(program.path(), home.path(), notice) != program.path() / "log") {
                    ++elsewhere;
                }
            }
        });
    }
    for (auto& start : starts) {
        start.join();
    }
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".dorvella"));
}

// Something under the probe's name that cannot be replaced does not make the folder unusable.
TEST(LogDirTest, AProbeNameInTheWayIsNotAnUnwritableFolder) {
    TempDir program, home;
    std::filesystem::create_directories(program.path() / "log" / "test_write.tmp");
    std::ostringstream notice;
    EXPECT_EQ(choose_log_dir(program.path(), home.path(), notice), program.path() / "log");
    EXPECT_EQ(notice.str(), "");
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(program.path() / "log")) {
        left += entry.path().filename() != "test_write.tmp" ? 1 : 0;
    }
    EXPECT_EQ(left, 0u) << "a probe was left behind";
}

TEST(LogSweepTest, DeletesLogsOlderThanTheLimitAndKeepsTheRest) {
    TempDir dir;
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto day = std::chrono::hours(24);
    struct File {
        const char* name;
        int age_days;
        bool deleted;
    };
    const File files[] = {
        {"errors.log.3", 31, true}, {"2025-01-01.log", 31, true},  {"2025-01-02.log.10", 40, true},
        {"errors.log", 29, false},  {"2025-02-01.log", 29, false}, {"notes.txt", 60, false},
    };
    for (const auto& f : files) {
        auto path = dir.path() / f.name;
        std::ofstream(path) << "x";
        std::filesystem::last_write_time(path, now - f.age_days * day);
    }
    std::ostringstream out;
    sweep_old_logs(dir.path(), 30, now, out);
    for (const auto& f : files) {
        EXPECT_EQ(!std::filesystem::exists(dir.path() / f.name), f.deleted) << f.name;
        bool reported = out.str().find("Deleted old log file: " + (dir.path() / f.name).string() +
                                       "\n") != std::string::npos;
        EXPECT_EQ(reported, f.deleted) << f.name;
    }
}

TEST(LogSweepTest, FailureIsReportedAndDoesNotThrow) {
    TempDir dir;
    std::ostringstream out;
    sweep_old_logs(dir.path() / "missing", 30, std::filesystem::file_time_type::clock::now(), out);
    EXPECT_EQ(out.str().rfind("Failed to cleanup old logs: ", 0), 0u) << out.str();
}

TEST(LogSweepTest, DatedFileName) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_isdst = -1;
    EXPECT_EQ(dated_log_name(std::chrono::system_clock::from_time_t(std::mktime(&tm))),
              "2025-03-07.log");
}

}  // namespace
}  // namespace dorvella
