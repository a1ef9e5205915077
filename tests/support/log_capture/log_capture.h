#pragma once

// Records what the log manager prints on standard output (threshold INFO) while the object
// lives. The console line of a record reads
//
//     HH:MM:SS.mmm [CATEGORY] logger - LEVEL - message (duration)
//
// so a record is matched by its category, logger, level and message. The captured text belongs
// to this process alone, unlike the log files, which parallel test processes share.
//
// Only one LogCapture may be active at a time (GoogleTest captures one stream at a time).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace dorvella::testing {

class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!stopped_) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything printed so far; ends the capture on the first call.
    const std::string& text() {
        if (!stopped_) {
            std::fflush(stdout);
            text_ = ::testing::internal::GetCapturedStdout();
            stopped_ = true;
        }
        return text_;
    }

    // True when a record with exactly this level and message was printed by `logger` in
    // `category` (empty for a record without category).
    bool has(std::string_view category, std::string_view logger, std::string_view level,
             std::string_view message) {
        return count(category, logger, level, message) > 0;
    }

    int count(std::string_view category, std::string_view logger, std::string_view level,
              std::string_view message) {
        std::string needle;
        if (!category.empty()) {
            needle += "[" + std::string(category) + "] ";
        }
        needle +=
            std::string(logger) + " - " + std::string(level) + " - " + std::string(message) + " ";
        int found = 0;
        for (std::size_t at = text().find(needle); at != std::string::npos;
             at = text().find(needle, at + 1)) {
            ++found;
        }
        return found;
    }

    // True when `fragment` appears anywhere in the captured output.
    bool contains(std::string_view fragment) { return text().find(fragment) != std::string::npos; }

private:
    bool stopped_ = false;
    std::string text_;
};

}  // namespace dorvella::testing
