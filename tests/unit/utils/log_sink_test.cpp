// Rotation of the file sinks and whole-line writes under concurrency.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "temp_dir/temp_dir.h"
#include "utils/log_sink.h"

namespace dorvella {
namespace {

using testing::read_file;
using testing::read_lines;
using testing::TempDir;

// Writes the message followed by a newline; nothing else.
class MessageOnly : public LogFormatter {
public:
    std::string format(const LogRecord& record) const override { return record.message + "\n"; }
};

// Fills in the two fields these tests depend on: the sink compares the level with its threshold,
// and MessageOnly writes the message. The other fields keep their defaults.
LogRecord record(std::string message, LogLevel level = LogLevel::INFO) {
    LogRecord r;
    r.level = level;
    r.message = std::move(message);
    return r;
}

TEST(RotatingFileSinkTest, RotatesBeforeARecordThatWouldReachTheLimit) {
    TempDir dir;
    auto path = dir.path() / "2025-03-07.log";
    // Each record is 10 bytes; a limit of 30 holds two records (20 + 10 reaches 30).
    RotatingFileSink sink(path, 30, 3, LogLevel::DEBUG, std::make_unique<MessageOnly>());
    // Nine records make the groups 0-1, 2-3, 4-5, 6-7 and 8. The last group is the live file, the
    // three before it are backups 1 to 3 with the newest at 1, and records 0 and 1 are gone.
    for (int i = 0; i < 9; ++i) {
        sink.handle(record("record-" + std::to_string(i) + "!"));
    }
    EXPECT_EQ(read_file(path), "record-8!\n");
    EXPECT_EQ(read_file(backup_path(path, 1)), "record-6!\nrecord-7!\n");
    EXPECT_EQ(read_file(backup_path(path, 2)), "record-4!\nrecord-5!\n");
    EXPECT_EQ(read_file(backup_path(path, 3)), "record-2!\nrecord-3!\n");
    // Beyond the backup count the oldest is dropped.
    EXPECT_FALSE(std::filesystem::exists(backup_path(path, 4)));
    EXPECT_EQ(backup_path(path, 3).filename(), "2025-03-07.log.3");
}

TEST(RotatingFileSinkTest, BackupCountsOfBothLogFiles) {
    // The main log keeps ten backups and the error log five.
    for (auto [name, count] : {std::pair{"2025-03-07.log", 10}, std::pair{"errors.log", 5}}) {
        TempDir dir;
        auto path = dir.path() / name;
        RotatingFileSink sink(path, 8, count, LogLevel::DEBUG, std::make_unique<MessageOnly>());
        // A third record would bring a file to 9 bytes, past the limit of 8. The loop fills count
        // + 2 files: the live one, count backups and one more that must be dropped. For ten
        // backups that is 24 records in 12 files. The `i % 10` keeps each record at 3 bytes once i
        // has two digits.
        for (int i = 0; i < 2 * (count + 2); ++i) {             // two records per file
            sink.handle(record("r" + std::to_string(i % 10)));  // 3 bytes each
        }
        for (int n = 1; n <= count; ++n) {
            EXPECT_TRUE(std::filesystem::exists(backup_path(path, n))) << name << " " << n;
        }
        EXPECT_FALSE(std::filesystem::exists(backup_path(path, count + 1))) << name;
    }
}

TEST(RotatingFileSinkTest, ThresholdFiltersRecords) {
    TempDir dir;
    auto path = dir.path() / "errors.log";
    // A limit of 1 MiB keeps rotation out of this test, so a missing line can only come from the
    // threshold.
    RotatingFileSink sink(path, 1 << 20, 5, LogLevel::ERROR, std::make_unique<MessageOnly>());
    sink.handle(record("info", LogLevel::INFO));
    sink.handle(record("warning", LogLevel::WARNING));
    sink.handle(record("error", LogLevel::ERROR));
    sink.handle(record("critical", LogLevel::CRITICAL));
    EXPECT_EQ(read_file(path), "error\ncritical\n");
}

TEST(RotatingFileSinkTest, UnwritableFileDropsRecordsQuietly) {
    TempDir dir;
    // The sink's path is a folder: nothing can be written, and nothing is thrown.
    RotatingFileSink sink(dir.path(), 100, 2, LogLevel::DEBUG, std::make_unique<MessageOnly>());
    EXPECT_NO_THROW(sink.handle(record("dropped")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

// Log files are the user's alone, and a link planted under a log's name (or a backup's, to
// catch the file made after a rotation) is never written through.
TEST(RotatingFileSinkTest, FilesAreOwnerOnlyAndLinksAreNotFollowed) {
    TempDir dir, elsewhere;
    // Uses lstat so that a link would be judged by itself and not by its target. A path that can't
    // be read gives 0, which fails the comparison with 0600.
    auto mode_of = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    auto path = dir.path() / "errors.log";
    {
        RotatingFileSink sink(path, 30, 2, LogLevel::DEBUG, std::make_unique<MessageOnly>());
        // Four 10-byte records under a limit of 30 rotate once, so both the live file and backup 1
        // exist for the mode checks below.
        for (int i = 0; i < 4; ++i) {
            sink.handle(record("record-" + std::to_string(i) + "!"));
        }
    }
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(backup_path(path, 1)), 0600u);

    // An older file with wider permissions is narrowed when opened.
    auto old = dir.path() / "2025-03-07.log";
    testing::write_file(old, "old\n");
    ::chmod(old.c_str(), 0644);
    // With a limit of 0 the sink does not rotate: the old line is kept and the new one is appended
    // after it.
    RotatingFileSink reopened(old, 0, 0, LogLevel::DEBUG, std::make_unique<MessageOnly>());
    reopened.handle(record("new"));
    EXPECT_EQ(mode_of(old), 0600u);
    EXPECT_EQ(read_file(old), "old\nnew\n");

    auto victim = elsewhere.path() / ".bashrc";
    testing::write_file(victim, "precious\n");
    auto linked = dir.path() / "2025-03-08.log";
    std::filesystem::create_symlink(victim, linked);
    // The link's target lies in another directory, so its unchanged content shows that the record
    // was not written through the link.
    RotatingFileSink sink(linked, 0, 0, LogLevel::DEBUG, std::make_unique<MessageOnly>());
    sink.handle(record("injected"));
    EXPECT_EQ(read_file(victim), "precious\n");
}

TEST(RotatingFileSinkTest, ThreadsLeaveOnlyWholeLines) {
    TempDir dir;
    auto path = dir.path() / "main.log";
    // The limit is far above the roughly 400 KB written here, so all 2000 lines stay in one file
    // and can be counted.
    RotatingFileSink sink(path, 1 << 30, 3, LogLevel::DEBUG, std::make_unique<MessageOnly>());
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                sink.handle(record("T" + std::to_string(t) + ":" + payload));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 2000u);
    for (const auto& line : lines) {
        // "T0:" and 200 payload characters make 203. Two records mixed together would change the
        // length or put foreign characters into the payload.
        ASSERT_EQ(line.size(), 203u) << line;
        ASSERT_EQ(line.substr(3), payload);
    }
}

TEST(RotatingFileSinkTest, TwoProcessesAppendToTheSameFileWithoutInterleaving) {
    TempDir dir;
    auto path = dir.path() / "2025-03-07.log";
    const std::string payload(3000, 'y');
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child builds its own sink after the fork, so the two share no memory and a
            // mutex inside the sink could not keep their records apart.
            RotatingFileSink sink(path, 1 << 30, 3, LogLevel::DEBUG,
                                  std::make_unique<MessageOnly>());
            for (int i = 0; i < 300; ++i) {
                sink.handle(record("P" + std::to_string(p) + ":" + payload));
            }
            // Ends the child without unwinding the test body or running exit handlers, so the
            // child's copy of `dir` is not destroyed while the other process may still be writing.
            // The sink's destructor is skipped too, so each record must have left the process by
            // the time handle() returns.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Both children must have ended before the file is read, or the line count would be too
        // low.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 600u);
    int from_first = 0;
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 3003u);
        ASSERT_EQ(line.substr(3), payload);
        // rfind with position 0 matches only at the start of the line. With 600 lines in total,
        // 300 from the first child leave 300 for the second.
        from_first += line.rfind("P0:", 0) == 0;
    }
    EXPECT_EQ(from_first, 300);
}

}  // namespace
}  // namespace dorvella
