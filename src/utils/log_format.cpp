/*
 * Turns one LogRecord into the finished text for a sink, line ends included. Each format method
 * builds a fresh string and keeps no changing state between calls. Times go through split_local,
 * which separates the local calendar fields from the microseconds, and then through format_tm,
 * which prints the fields. Both console layouts share console_line, so a change there shows in
 * plain and coloured output alike.
 */
#include "utils/log_format.h"

#include <cstdio>

#include "utils/os_support.h"

namespace dorvella {

namespace {

// std::tm stops at whole seconds, so the rest of the second travels beside it as 0 to 999999
// microseconds.
struct LocalTime {
    std::tm tm;
    long microseconds;
};

LocalTime split_local(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since_epoch = time.time_since_epoch();
    auto secs = duration_cast<seconds>(since_epoch);
    // duration_cast rounds toward zero, so 1.5 seconds before 1970 splits into -1 s and -500000
    // us. Borrowing a second below turns that into -2 s and 500000 us, which keeps the fraction
    // printable.
    auto micros = duration_cast<microseconds>(since_epoch - secs);
    if (micros.count() < 0) {  // times before 1970
        secs -= seconds(1);
        micros += seconds(1);
    }
    return {os::local_time(static_cast<std::time_t>(secs.count())),
            static_cast<long>(micros.count())};
}

std::string format_tm(const char* pattern, const std::tm& tm) {
    char buf[64];
    // strftime returns 0 when the text does not fit and then leaves the buffer unspecified;
    // building the string from n gives an empty result in that case.
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

// The console's "[CATEGORY]" part; empty when the record has no category.
std::string category_part(const LogRecord& record) {
    const Value* category = record.extra.find("category");
    if (category == nullptr) {
        return {};
    }
    return "[" + to_display_string(*category) + "]";
}

// The console's "(12.5ms)" part; empty without a duration or when it is zero.
std::string duration_part(const LogRecord& record) {
    const Value* duration = record.extra.find("duration");
    if (duration == nullptr || duration->is_null()) {
        return {};
    }
    // Only a value that converts to a number can count as zero; one that does not convert is still
    // printed.
    if (auto number = duration->to_number(); number && *number == 0.0) {
        return {};
    }
    return "(" + to_display_string(*duration) + "ms)";
}

std::string console_line(const LogRecord& record) {
    auto local = split_local(record.time);
    char millis[24];
    // Integer division cuts instead of rounding: 999999 us prints as ".999" and never has to carry
    // into the seconds.
    std::snprintf(millis, sizeof millis, ".%03ld", local.microseconds / 1000);
    std::string line = format_tm("%H:%M:%S", local.tm) + millis;
    // The separating spaces are written even around empty parts. Without category and duration a
    // line reads "14:05:09.123  app - INFO - Ready " with two spaces after the time and one at the
    // end.
    line += ' ';
    line += category_part(record);
    line += ' ';
    line += record.logger;
    line += " - ";
    line += level_name(record.level);
    line += " - ";
    line += record.message;
    line += ' ';
    line += duration_part(record);
    return line;
}

// A level outside the enumeration gets an empty string, so its line is printed without a colour of
// its own.
const char* level_colour(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "\x1b[36m";
        case LogLevel::INFO:
            return "\x1b[32m";
        case LogLevel::WARNING:
            return "\x1b[33m";
        case LogLevel::ERROR:
            return "\x1b[31m";
        case LogLevel::CRITICAL:
            return "\x1b[35m";
    }
    return "";
}

constexpr const char* kReset = "\x1b[0m";

}  // namespace

std::string iso_timestamp(std::chrono::system_clock::time_point time) {
    auto local = split_local(time);
    std::string text = format_tm("%Y-%m-%dT%H:%M:%S", local.tm);
    if (local.microseconds != 0) {
        char fraction[24];
        // Padding to six digits keeps the place value: 1500 us becomes ".001500", not ".1500".
        std::snprintf(fraction, sizeof fraction, ".%06ld", local.microseconds);
        text += fraction;
    }
    return text;
}

std::string StructuredFormatter::format(const LogRecord& record) const {
    std::string out;
    // A starting guess to save reallocations; the string still grows when fields need more.
    out.reserve(256 + record.message.size());
    out += "{\"timestamp\":";
    append_json_string(out, iso_timestamp(record.time));
    out += ",\"level\":";
    append_json_string(out, level_name(record.level));
    out += ",\"logger\":";
    append_json_string(out, record.logger);
    out += ",\"message\":";
    append_json_string(out, record.message);
    out += ",\"module\":";
    append_json_string(out, record.module);
    out += ",\"function\":";
    append_json_string(out, record.function);
    out += ",\"line\":";
    out += std::to_string(record.line);
    // Only the keys looked up here leave `extra`; other keys are not written to the line. The
    // record's exception text depends on this switch too.
    if (include_extra_) {
        if (const Value* duration = record.extra.find("duration")) {
            out += ",\"duration_ms\":";
            append_json(out, *duration);
        }
        if (const Value* category = record.extra.find("category")) {
            out += ",\"category\":";
            append_json(out, *category);
        }
        if (const Value* session = record.extra.find("session_id")) {
            out += ",\"session_id\":";
            append_json(out, *session);
        }
        if (!record.exception.empty()) {
            out += ",\"exception\":";
            append_json_string(out, record.exception);
        }
        if (const Value* extra = record.extra.find("extra_data")) {
            out += ",\"extra\":";
            append_json(out, *extra);
        }
    }
    out += "}\n";
    return out;
}

std::string SafeConsoleFormatter::format(const LogRecord& record) const {
    std::string out = console_line(record);
    if (!record.exception.empty()) {
        out += '\n';
        out += record.exception;
    }
    out += '\n';
    return out;
}

std::string ColoredConsoleFormatter::format(const LogRecord& record) const {
    const char* colour = level_colour(record.level);
    // The reset comes before the line end, and the exception text sets the colour again, so no
    // colour runs on into the next record.
    std::string out = colour + console_line(record) + kReset;
    if (!record.exception.empty()) {
        out += '\n';
        out += colour;
        out += record.exception;
        out += kReset;
    }
    out += '\n';
    return out;
}

std::string ErrorBlockFormatter::format(const LogRecord& record) const {
    // This layout prints whole seconds and leaves local.microseconds unused.
    auto local = split_local(record.time);
    std::string out = format_tm("%Y-%m-%d %H:%M:%S", local.tm);
    out += " - ";
    out += record.logger;
    out += " - ";
    out += level_name(record.level);
    out += " - ";
    out += record.message;
    out += '\n';
    out += record.file;
    out += ':';
    out += std::to_string(record.line);
    out += '\n';
    out += record.exception;
    out += '\n';
    out += std::string(80, '-');
    out += "\n\n";
    return out;
}

}  // namespace dorvella
