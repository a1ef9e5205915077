// The log manager end to end: categories, fields, caller locations, exceptions and the
// timing scope, as they reach the three sinks.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "temp_dir/temp_dir.h"
#include "utils/log_messages.h"
#include "utils/logging.h"

namespace dorvella {
namespace {

using testing::read_file;
using testing::read_lines;

// The JSON lines of the main log whose message is `message`.
std::vector<std::string> json_lines_with(const std::string& message) {
    std::vector<std::string> found;
    // The closing quote makes the whole message match, so "Starting x" is not found by a search
    // for "Starting". The text is compared as it stands in the JSON, so the message must hold
    // nothing that JSON escapes.
    const std::string needle = "\"message\":\"" + message + "\"";
    // The log manager is one instance for the whole program and its file also holds the lines of
    // other tests and earlier runs. Callers therefore search for a message made by unique().
    for (const auto& line : read_lines(DorvellaLogger::instance().main_log_file())) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// A message no earlier run wrote to today's log file.
std::string unique(const std::string& base) {
    static const std::string run = std::to_string(std::random_device{}());
    static std::atomic<int> counter{0};
    // The random number separates runs of the program and the counter separates calls within a
    // run, for example "named-<run>-0" and then "own-<run>-1".
    return base + "-" + run + "-" + std::to_string(counter++);
}

TEST(LoggingTest, CategoryCallsAddTheCategoryAndLoggerCallsDoNot) {
    Logger& logger = setup_logger("logging_test", LogCategory::UI);
    // Looking a logger up by name gives the very object that setup_logger returned, not a second
    // one with the same name.
    EXPECT_EQ(&logger, &get_logger("logging_test"));

    const std::string with = unique("with category");
    const std::string without = unique("without category");
    ::testing::internal::CaptureStdout();
    // The extra field tries to replace the category. The JSON check below expects HOTKEY, so the
    // argument wins over a field of that name.
    log_info(logger, with, LogCategory::HOTKEY, {{"category", "OVERWRITTEN"}});
    // The method on the logger adds no category, although this logger was set up with UI. Only the
    // free functions, such as log_info, fill it in.
    logger.info(without);
    std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(console.find(" [HOTKEY] logging_test - INFO - " + with + " \n"), std::string::npos)
        << console;
    // Without a category its place in the console line stays empty, which leaves two spaces before
    // the logger name.
    EXPECT_NE(console.find("  logging_test - INFO - " + without + " \n"), std::string::npos)
        << console;

    auto a = json_lines_with(with);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_NE(a[0].find(R"("category":"HOTKEY")"), std::string::npos) << a[0];
    auto b = json_lines_with(without);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].find("\"category\":"), std::string::npos) << b[0];
}

// A call that names no category logs in the logger's own: the record is the one the call with
// that category writes (only the message and the time differ). A logger without a category
// writes a plain record.
TEST(LoggingTest, CallsWithoutACategoryUseTheLoggersOwn) {
    Logger& logger = setup_logger("logging_test_own_category", LogCategory::SECURITY);
    Logger& plain = setup_logger("logging_test_no_category");
    ASSERT_EQ(logger.category(), LogCategory::SECURITY);

    const std::string named = unique("named");
    const std::string own = unique("own");
    const std::string none = unique("none");
    // Same line for both calls, so the records' caller locations are equal too.
    // clang-format off
    log_warning(logger, named, LogCategory::SECURITY, {{"n", 1}}); log_warning(logger, own, {{"n", 1}});
    // clang-format on
    log_error(plain, none);

    auto a = json_lines_with(named);
    auto b = json_lines_with(own);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Strip the time stamps and the messages; the rest must be byte for byte the same.
    auto shape = [](std::string line, const std::string& message) {
        // Each line holds its own message, so both are replaced by the same text before the
        // comparison.
        line.replace(line.find(message), message.size(), "MSG");
        const auto t = line.find(R"("timestamp":")");
        if (t != std::string::npos) {
            // The key with its opening quote is 13 characters long, so t + 13 is the first
            // character of the time. The erase runs from the key through the closing quote of the
            // value and leaves the same remainder in both lines.
            line.erase(t, line.find('"', t + 13) - t + 1);
        }
        return line;
    };
    EXPECT_EQ(shape(a[0], named), shape(b[0], own));
    EXPECT_NE(b[0].find(R"("category":"SECURITY")"), std::string::npos) << b[0];

    auto c = json_lines_with(none);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].find("\"category\":"), std::string::npos) << c[0];
    EXPECT_NE(c[0].find(R"("level":"ERROR")"), std::string::npos) << c[0];
}

TEST(LoggingTest, RecordCarriesTheCallersLocation) {
    Logger& logger = get_logger("logging_test");
    const std::string message = unique("location");
    // The log call must stay on the line directly below this one. Anything put between them, even
    // a comment, makes the expected number wrong.
    const unsigned line = __LINE__ + 1;
    log_warning(logger, message, LogCategory::SYSTEM);
    auto lines = json_lines_with(message);
    ASSERT_EQ(lines.size(), 1u);
    // TestBody is the method that the TEST macro generates around this code. The comma after the
    // number keeps a line such as 29 from matching 299.
    EXPECT_NE(lines[0].find(R"("module":"logging_test","function":"TestBody","line":)" +
                            std::to_string(line) + ","),
              std::string::npos)
        << lines[0];
}

TEST(LoggingTest, DebugReachesOnlyTheMainFile) {
    Logger& logger = get_logger("logging_test");
    const std::string message = unique("debug only");
    ::testing::internal::CaptureStdout();
    logger.debug(message);
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find(message), std::string::npos);
    EXPECT_EQ(json_lines_with(message).size(), 1u);
    // The error log is shared with other tests, so it is searched for this one message and not
    // expected to be empty.
    EXPECT_EQ(read_file(DorvellaLogger::instance().log_dir() / "errors.log").find(message),
              std::string::npos);
}

TEST(LoggingTest, ErrorWithExceptionReachesAllThreeSinks) {
    Logger& logger = get_logger("logging_test");
    const std::string message = unique("failed with exception");
    ::testing::internal::CaptureStdout();
    try {
        throw std::invalid_argument("bad value");
    } catch (const std::exception& e) {
        // The exception is caught as std::exception, yet the text expected below names
        // std::invalid_argument: the type comes from the thrown object and not from the reference.
        log_error(logger, message, LogCategory::CONFIG, {{"error", e.what()}}, e);
    }
    std::string console = ::testing::internal::GetCapturedStdout();
    const std::string exception_text = "std::invalid_argument: bad value";

    EXPECT_NE(console.find(message + " \n" + exception_text + "\n"), std::string::npos) << console;
    auto lines = json_lines_with(message);
    ASSERT_EQ(lines.size(), 1u);
    // The closing brace in the pattern also checks that the exception is the last field of the
    // JSON object.
    EXPECT_NE(lines[0].find(R"("exception":")" + exception_text + "\"}"), std::string::npos);
    // The caller's extra "error" field travels with the record but is written nowhere.
    EXPECT_EQ(lines[0].find("\"error\""), std::string::npos);

    std::string errors = read_file(DorvellaLogger::instance().log_dir() / "errors.log");
    auto at = errors.find(" - logging_test - ERROR - " + message + "\n");
    ASSERT_NE(at, std::string::npos);
    // A row of 80 dashes ends each entry in the error log. Cutting there keeps the checks below
    // from matching text of a later entry. If no row followed, the block would run to the end of
    // the file.
    auto block_end = errors.find(std::string(80, '-'), at);
    std::string block = errors.substr(at, block_end - at);
    EXPECT_NE(block.find("logging_test.cpp:"), std::string::npos) << block;
    EXPECT_NE(block.find("\n" + exception_text + "\n"), std::string::npos) << block;
}

TEST(LoggingTest, ExcInfoFromExceptionPointer) {
    ExcInfo none;
    EXPECT_TRUE(none.empty());
    try {
        throw std::out_of_range("index 7");
    } catch (...) {
        // A catch-all handler has no object to pass on, so current() takes the exception being
        // handled and has to be called inside the handler.
        EXPECT_EQ(ExcInfo::current().text(), "std::out_of_range: index 7");
    }
}

// The timing scope with a clock that the test moves.
class PerformanceScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        PerformanceLogger::set_clock_for_testing([this] { return now_; });
    }
    // The lambda set above holds a pointer to this fixture. Left in place, it would read now_
    // after the fixture is destroyed, as soon as a later test timed something.
    void TearDown() override { PerformanceLogger::set_clock_for_testing({}); }

    // Starts at the clock's epoch and moves only when a test adds to it, so measured times don't
    // depend on the speed of the machine.
    std::chrono::steady_clock::time_point now_{};
};

TEST_F(PerformanceScopeTest, CompletedAtInfoUpTo1000MsAndWarningAbove) {
    Logger& logger = get_logger("perf_test");
    struct Case {
        double elapsed_ms;
        const char* level;
    };
    // The limit itself still counts as fast: 1000.0 ms gives INFO and 1000.1 ms gives WARNING.
    for (auto [elapsed_ms, level] :
         {Case{1000.0, "INFO"}, Case{1000.1, "WARNING"}, Case{3.5, "INFO"}}) {
        const std::string op = unique("timed op");
        {
            // The scope logs its start when it is made and its result when it is destroyed. The
            // inner block ends it before the log is read.
            auto scope = performance_monitor(logger, op);
            // The cast is needed because the clock counts whole ticks and the case is a fraction
            // of a millisecond. It drops less than one tick, too little to bring 1000.1 down to
            // 1000.
            now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double, std::milli>(elapsed_ms));
        }
        auto start = json_lines_with("Starting " + op);
        ASSERT_EQ(start.size(), 1u);
        EXPECT_NE(start[0].find(R"("level":"DEBUG")"), std::string::npos);
        // The call above names no category, and the record is still expected under PERF.
        EXPECT_NE(start[0].find(R"("category":"PERF")"), std::string::npos);
        auto done = json_lines_with(op + " completed");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_NE(done[0].find(std::string(R"("level":")") + level + "\""), std::string::npos)
            << done[0];
        EXPECT_NE(done[0].find(R"("duration_ms":)"), std::string::npos);
    }
}

TEST_F(PerformanceScopeTest, FailedAtErrorAndTheExceptionGoesOn) {
    Logger& logger = get_logger("perf_test");
    const std::string op = unique("failing op");
    // The throw destroys the scope during unwinding, and it logs the failure there. EXPECT_THROW
    // then sees the same exception type, so the scope neither swallowed nor replaced it.
    EXPECT_THROW(
        {
            auto scope = performance_monitor(logger, op, LogCategory::AI);
            throw std::runtime_error("inner");
        },
        std::runtime_error);
    auto failed = json_lines_with(op + " failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(R"("level":"ERROR")"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find(R"("category":"AI")"), std::string::npos) << failed[0];
    EXPECT_TRUE(json_lines_with(op + " completed").empty());
}

TEST_F(PerformanceScopeTest, ScopeInsideACatchBlockIsNotTakenForAFailure) {
    Logger& logger = get_logger("perf_test");
    const std::string op = unique("cleanup op");
    try {
        throw std::runtime_error("earlier");
    } catch (...) {
        // Inside a handler std::current_exception() is set although nothing is unwinding. A scope
        // that judged by it would report this normal exit as failed.
        auto scope = performance_monitor(logger, op);
    }
    EXPECT_EQ(json_lines_with(op + " completed").size(), 1u);
}

TEST(LoggingTest, ConcurrentLoggersWriteWholeLines) {
    const std::string tag = unique("concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Four threads share two names, so threads 0 and 2 use one logger and threads 1 and 3
            // the other. This covers both the lookup of a logger by several threads and writes
            // through the same one.
            Logger& logger = get_logger("thread-" + std::to_string(t % 2));
            for (int i = 0; i < 200; ++i) {
                logger.debug(tag + std::string(100, 'z'));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto lines = json_lines_with(tag + std::string(100, 'z'));
    // 4 threads with 200 records each. A lost line lowers the count, and so does one torn inside
    // its message.
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.front(), '{');
        ASSERT_EQ(line.back(), '}');
    }
}

TEST(LogMessagesTest, CatalogueHasSixtyUniqueAsciiTextsByPrefix) {
    std::map<std::string, int> per_prefix;
    std::set<std::string_view> names;
    for (const auto& m : log_messages::ALL) {
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        // The key is the name up to and including its first underscore:
        // ERROR_CORE_CONTAINER_FAILED counts under "ERROR_". For a name without one, npos + 1
        // wraps to 0 and the key is empty, which the comparison below rejects as an unknown
        // prefix.
        per_prefix[std::string(m.name.substr(0, m.name.find('_') + 1))]++;
        for (char c : m.text) {
            // Where char is signed, bytes from 0x80 up are negative and would pass the comparison
            // without the cast.
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << m.name;
        }
    }
    // The counts add up to 60. Comparing whole maps also fails on a prefix that is not listed, so
    // a new message needs its count changed here.
    EXPECT_EQ(
        per_prefix,
        (std::map<std::string, int>{
            {"SYSTEM_", 4}, {"SUCCESS_", 14}, {"ERROR_", 28}, {"WARNING_", 3}, {"INFO_", 11}}));
    EXPECT_EQ(log_messages::SYSTEM_INITIALIZING, "Initializing Dorvella Tool...");
    EXPECT_EQ(log_messages::SUCCESS_CORE_CONTAINER, "Core container initialized");
    EXPECT_EQ(log_messages::ERROR_CORE_CONTAINER_FAILED, "Failed to initialize core container");
}

}  // namespace
}  // namespace dorvella
