// Exact layouts of the three sinks for records with and without category, duration and
// exception.

#include <gtest/gtest.h>

#include <ctime>

#include "utils/log_format.h"

namespace dorvella {
namespace {

// 2025-03-07 14:05:09 local time plus `micros`.
std::chrono::system_clock::time_point local_time_point(long micros) {
    std::tm tm{};
    tm.tm_year = 2025 - 1900;
    // tm_mon counts from 0, so 2 is March, while tm_mday counts from 1.
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // A negative tm_isdst lets mktime work out whether daylight saving applies. The fields are
    // read as local time, so the expected texts hold in whichever time zone the tests run.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::microseconds(micros);
}

// Everything but the extras and the exception is fixed here, because kJsonHead and the expected
// console lines spell these values out; changing one means changing them too. The 123456
// microseconds show up as ".123456" in JSON and ".123" on the console. The message carries quotes
// and non-ASCII text so that JSON escaping is covered: the quotes gain a backslash, the Chinese
// characters stay as they are.
LogRecord make_record(LogFields extra = {}, std::string exception = {}) {
    LogRecord r;
    r.logger = "config_manager";
    r.level = LogLevel::INFO;
    r.message = "Set key \"a\" = 设置";
    r.time = local_time_point(123456);
    r.file = "/src/config/config_manager.cpp";
    r.module = "config_manager";
    r.function = "set";
    r.line = 42;
    r.exception = std::move(exception);
    r.extra = std::move(extra);
    return r;
}

struct LayoutCase {
    const char* name;
    LogFields extra;
    std::string exception;
    std::string json;
    std::string console;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LayoutCase. A failing case is then shown by its name.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, JsonAndPlainConsole) {
    const auto& c = GetParam();
    LogRecord r = make_record(c.extra, c.exception);
    EXPECT_EQ(StructuredFormatter().format(r), c.json);
    EXPECT_EQ(SafeConsoleFormatter().format(r), c.console);
}

// The object is left open on purpose: each case adds its optional members, if it has any, and then
// the closing brace and newline.
const std::string kJsonHead =
    R"({"timestamp":"2025-03-07T14:05:09.123456","level":"INFO","logger":"config_manager",)"
    R"("message":"Set key \"a\" = 设置","module":"config_manager","function":"set","line":42)";

// An absent category leaves two spaces after the time, and an absent duration leaves a space
// before the newline. A duration of 0.0 is still written to JSON but not to the console. JSON puts
// duration_ms before category whatever order the extras are listed in, and extra_data appears
// under the key "extra".
INSTANTIATE_TEST_SUITE_P(
    Records, LayoutTest,
    ::testing::Values(
        LayoutCase{"plain",
                   {},
                   "",
                   kJsonHead + "}\n",
                   "14:05:09.123  config_manager - INFO - Set key \"a\" = 设置 \n"},
        LayoutCase{"category",
                   {{"category", "CONFIG"}},
                   "",
                   kJsonHead + R"(,"category":"CONFIG"})" + "\n",
                   "14:05:09.123 [CONFIG] config_manager - INFO - Set key \"a\" = 设置 \n"},
        LayoutCase{"duration",
                   {{"category", "PERF"}, {"duration", 12.5}},
                   "",
                   kJsonHead + R"(,"duration_ms":12.5,"category":"PERF"})" + "\n",
                   "14:05:09.123 [PERF] config_manager - INFO - Set key \"a\" = 设置 (12.5ms)\n"},
        LayoutCase{"zero duration",
                   {{"duration", 0.0}},
                   "",
                   kJsonHead + R"(,"duration_ms":0.0})" + "\n",
                   "14:05:09.123  config_manager - INFO - Set key \"a\" = 设置 \n"},
        LayoutCase{"exception",
                   {{"category", "AI"}},
                   "std::runtime_error: boom",
                   kJsonHead + R"(,"category":"AI","exception":"std::runtime_error: boom"})" + "\n",
                   "14:05:09.123 [AI] config_manager - INFO - Set key \"a\" = 设置 \n"
                   "std::runtime_error: boom\n"},
        LayoutCase{"only four fields are written",
                   {{"error", "secret-ish"},
                    {"component", "x"},
                    {"session_id", "s-1"},
                    {"extra_data", ValueMap{{"k", 1}}},
                    {"username", "bob"}},
                   "",
                   kJsonHead + R"(,"session_id":"s-1","extra":{"k":1}})" + "\n",
                   "14:05:09.123  config_manager - INFO - Set key \"a\" = 设置 \n"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must be unique:
        // "zero duration" becomes "zero_duration". Two names that differ only in punctuation would
        // collide.
        std::string n = info.param.name;
        for (char& ch : n) {
            // isalnum is undefined for negative values other than EOF, which a plain char can
            // hold, hence the cast.
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return n;
    });

TEST(LayoutTest, TimestampLeavesOutZeroFraction) {
    EXPECT_EQ(iso_timestamp(local_time_point(0)), "2025-03-07T14:05:09");
    EXPECT_EQ(iso_timestamp(local_time_point(5)), "2025-03-07T14:05:09.000005");
}

// Rounding 999999 microseconds would give 1000 ms and spill into the next second. The first 12
// characters are exactly HH:MM:SS.mmm.
TEST(LayoutTest, ConsoleMillisecondsAreTruncated) {
    LogRecord r = make_record();
    r.time = local_time_point(999999);
    EXPECT_EQ(SafeConsoleFormatter().format(r).substr(0, 12), "14:05:09.999");
}

// The exception is dropped along with the extras, although it is a field of the record itself.
TEST(LayoutTest, IncludeExtraOffWritesOnlyFixedMembers) {
    LogRecord r = make_record({{"category", "UI"}, {"duration", 3}}, "E: x");
    EXPECT_EQ(StructuredFormatter(false).format(r), kJsonHead + "}\n");
}

// The reset code comes before the newline in both parts, and a multi-line exception is coloured as
// one block, not line by line.
TEST(LayoutTest, ColouredConsoleWrapsLineAndExceptionSeparately) {
    LogRecord r = make_record({{"category", "UI"}}, "E: x\n  at y");
    r.level = LogLevel::ERROR;
    EXPECT_EQ(ColoredConsoleFormatter().format(r),
              "\x1b[31m14:05:09.123 [UI] config_manager - ERROR - Set key \"a\" = 设置 \x1b[0m\n"
              "\x1b[31mE: x\n  at y\x1b[0m\n");
    struct LevelColour {
        LogLevel level;
        const char* colour;
    };
    for (auto [level, colour] :
         {LevelColour{LogLevel::DEBUG, "\x1b[36m"}, LevelColour{LogLevel::INFO, "\x1b[32m"},
          LevelColour{LogLevel::WARNING, "\x1b[33m"},
          LevelColour{LogLevel::CRITICAL, "\x1b[35m"}}) {
        r.level = level;
        // An exception would add a second reset and newline, which could satisfy the search below
        // even if the log line lacked its own.
        r.exception.clear();
        std::string line = ColoredConsoleFormatter().format(r);
        EXPECT_EQ(line.rfind(colour, 0), 0u) << line;
        EXPECT_NE(line.find("\x1b[0m\n"), std::string::npos);
    }
}

// Without an exception its place is kept as an empty line. The category and the fraction of a
// second do not appear in this layout.
TEST(LayoutTest, ErrorBlockWithAndWithoutException) {
    LogRecord r = make_record({{"category", "CONFIG"}});
    r.level = LogLevel::ERROR;
    // Parentheses matter: braces would build a two-character string from 80 and '-'.
    const std::string dashes(80, '-');
    EXPECT_EQ(ErrorBlockFormatter().format(r),
              "2025-03-07 14:05:09 - config_manager - ERROR - Set key \"a\" = 设置\n"
              "/src/config/config_manager.cpp:42\n"
              "\n" +
                  dashes + "\n\n");
    r.exception = "std::runtime_error: boom";
    EXPECT_EQ(ErrorBlockFormatter().format(r),
              "2025-03-07 14:05:09 - config_manager - ERROR - Set key \"a\" = 设置\n"
              "/src/config/config_manager.cpp:42\n"
              "std::runtime_error: boom\n" +
                  dashes + "\n\n");
}

// Cutting at the first parenthesis or the last "::" is not enough: "(anonymous namespace)" comes
// before the name, and a lambda is reported under its enclosing function, "bar".
TEST(LayoutTest, ShortFunctionNames) {
    struct Case {
        const char* signature;
        const char* name;
    };
    for (auto [signature, name] : {
             Case{"void dorvella::ConfigManager::save() const", "save"},
             Case{"dorvella::ConfigManager::ConfigManager(std::optional<std::filesystem::path>)",
                  "ConfigManager"},
             Case{"std::map<int, int> dorvella::f(int)", "f"},
             Case{"void dorvella::g<std::string>(T) [with T = int]", "g"},
             Case{"int main()", "main"},
             Case{"dorvella::Foo::bar(int)::<lambda()>", "bar"},
             // Clang names anonymous namespaces and keeps "virtual".
             Case{"virtual void dorvella::(anonymous namespace)::Fixture_Case_Test::TestBody()",
                  "TestBody"},
             Case{"void (anonymous namespace)::helper(int)", "helper"},
         }) {
        EXPECT_EQ(short_function_name(signature), name) << signature;
    }
    // Both slash and backslash count as separators, and the extension is dropped.
    EXPECT_EQ(module_name("/a/b/config_manager.cpp"), "config_manager");
    EXPECT_EQ(module_name("C:\\src\\main.cpp"), "main");
}

}  // namespace
}  // namespace dorvella
