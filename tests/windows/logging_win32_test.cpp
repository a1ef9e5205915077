// The log files on Windows: two processes (the running instance and a second launch) write
// the same daily log at the same time, and every record stays one whole line.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <string>

#include "utils/logging.h"
#include "win32_test_support.h"

namespace dorvella::testing {
namespace {

TEST(LoggingWin32, RecordsOfTwoProcessesWritingAtOnceStayWhole) {
    constexpr int COUNT = 3000;
    const std::string marker = unique_name("concurrent-records-");
    Logger& logger = setup_logger("windows_tests");
    logger.debug(marker + " start");  // the log file is open before the other process begins
    ChildProcess other = ChildProcess::helper({"log-records", marker + "-other", "3000"});
    ASSERT_TRUE(other.started());
    // This process writes for as long as the other one runs, so their writes overlap.
    int own = 0;
    const ULONGLONG give_up = GetTickCount64() + 60000;
    while ((own < COUNT || WaitForSingleObject(other.handle(), 0) == WAIT_TIMEOUT) &&
           GetTickCount64() < give_up) {
        logger.debug(marker + "-own " + std::to_string(own++));
    }
    ASSERT_EQ(other.wait(0), 0u);

    std::ifstream log(DorvellaLogger::instance().main_log_file(), std::ios::binary);
    ASSERT_TRUE(log) << DorvellaLogger::instance().main_log_file();
    std::map<std::string, int> whole;  // writer -> records found on lines of their own
    int broken = 0;
    std::string line;
    while (std::getline(log, line)) {
        const auto at = line.find(marker + "-");
        if (at == std::string::npos) {
            continue;
        }
        const bool one_record = line.starts_with("{") && line.ends_with("}") &&
                                line.find(marker, at + marker.size()) == std::string::npos;
        if (!one_record) {
            ++broken;
            continue;
        }
        ++whole[line.substr(at + marker.size() + 1, 5) == "other" ? "other" : "own"];
    }
    const int lost = own + COUNT - whole["own"] - whole["other"];
    if (running_under_wine() && (broken > 0 || lost > 0)) {
        // Windows puts each write through a FILE_APPEND_DATA handle at the end of the file in
        // one step; Wine finds the end and writes there in two, so two processes can still
        // write at the same offset.
        note_wine_difference("appends from two processes collide: " + std::to_string(lost) +
                             " of " + std::to_string(own + COUNT) + " records lost, " +
                             std::to_string(broken) + " lines broken");
        GTEST_SKIP() << "Wine's appends are not atomic across processes";
    }
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(whole["own"], own);
    EXPECT_EQ(whole["other"], COUNT);
}

}  // namespace
}  // namespace dorvella::testing
