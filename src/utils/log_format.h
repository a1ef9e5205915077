#pragma once

// The record layouts: JSON lines for the main log, a coloured or plain line for the console,
// and a block for the error log.

#include <chrono>
#include <string>

#include "utils/log_record.h"

namespace dorvella {

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    // The whole text to write for one record, line ends included.
    virtual std::string format(const LogRecord& record) const = 0;
};

// One compact JSON object per line. With `include_extra` off only the fixed members
// (timestamp to line) are written.
class StructuredFormatter : public LogFormatter {
public:
    explicit StructuredFormatter(bool include_extra = true) : include_extra_(include_extra) {}
    std::string format(const LogRecord& record) const override;

private:
    bool include_extra_;
};

// "{HH:MM:SS.mmm} {[CATEGORY]} {logger} - {LEVEL} - {message} {(duration ms)}", then the
// exception text on the following lines when the record carries one.
class SafeConsoleFormatter : public LogFormatter {
public:
    std::string format(const LogRecord& record) const override;
};

// The same layout, the line and the exception text each wrapped in the level's ANSI colour.
class ColoredConsoleFormatter : public LogFormatter {
public:
    std::string format(const LogRecord& record) const override;
};

// Header line, source location, exception text (or an empty line), 80 hyphens, empty line.
class ErrorBlockFormatter : public LogFormatter {
public:
    std::string format(const LogRecord& record) const override;
};

// "2025-03-07T14:05:09.123456" in local time; the fraction is left out when it is zero.
std::string iso_timestamp(std::chrono::system_clock::time_point time);

}  // namespace dorvella
