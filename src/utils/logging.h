#pragma once

// Process-wide categorised logging: one log manager, named loggers, three sinks
// (console, daily JSON-lines file, error-block file) and a timing scope.
//
// Typical use in a component:
//
//     Logger& logger_ = setup_logger("config_manager", LogCategory::CONFIG);
//     log_info(logger_, "Configuration manager initialized");   // in the logger's CONFIG
//     log_info(logger_, "Hotkey registered", LogCategory::HOTKEY);  // names what differs
//     log_error(logger_, "Failed to save configuration", LogCategory::CONFIG,
//               {{"error", e.what()}}, e);
//     logger_.debug("plain record without a category");
//     { auto scope = performance_monitor(logger_, "Load settings"); ... }
//
// No logging call throws or reports a failure to its caller.
//
// Note for OS-layer code on Windows: <windows.h> defines the macro ERROR; include this header
// before it, or #undef ERROR after it, to use LogLevel::ERROR.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "utils/value.h"

namespace dorvella {

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(LogLevel level);

enum class LogCategory { SYSTEM, UI, AI, HOTKEY, CONFIG, PERFORMANCE, SECURITY, NETWORK };

// The category's text; PERFORMANCE is written "PERF".
std::string_view category_text(LogCategory category);

// Extra fields of a record. Only `category`, `duration`, `session_id` and `extra_data` are
// written by the sinks; any other field travels with the record and is written nowhere.
using LogFields = ValueMap;

// The exception being handled, attached to a record when the caller asks for it.
// Built from the caught exception object or from an exception_ptr; empty by default.
class ExcInfo {
public:
    ExcInfo() = default;
    ExcInfo(const std::exception& e);  // NOLINT: implicit on purpose
    ExcInfo(std::exception_ptr ptr);   // NOLINT: implicit on purpose
    static ExcInfo current() { return ExcInfo(std::current_exception()); }

    bool empty() const { return text_.empty(); }
    // "{type}: {what()}", plus a stack trace where one is available.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The demangled type name of an exception object ("std::runtime_error").
std::string exception_type_name(const std::exception& e);

// Text from outside (a user name from a callback, say) made safe to put into a log line: control
// characters (C0, DEL, C1) become escapes ("\n", "\t", "\r", "\u001b"), bytes that are not
// well-formed UTF-8 become "\xNN", so one record stays one line and cannot fake another.
std::string escape_for_log(std::string_view text);

class DorvellaLogger;

// A named logger. Every logger passes every record, from DEBUG up, to the sinks; each sink
// applies its own threshold. Loggers live as long as the process.
class Logger {
public:
    const std::string& name() const { return name_; }

    // The category given when the logger was first set up; the category calls that name none
    // log in it.
    std::optional<LogCategory> category() const { return category_; }

    void debug(std::string_view message, LogFields extra = {}, ExcInfo exc_info = {},
               std::source_location loc = std::source_location::current());
    void info(std::string_view message, LogFields extra = {}, ExcInfo exc_info = {},
              std::source_location loc = std::source_location::current());
    void warning(std::string_view message, LogFields extra = {}, ExcInfo exc_info = {},
                 std::source_location loc = std::source_location::current());
    void error(std::string_view message, LogFields extra = {}, ExcInfo exc_info = {},
               std::source_location loc = std::source_location::current());

    // The one path every record takes; never throws.
    void log(LogLevel level, std::string_view message, LogFields extra, ExcInfo exc_info,
             std::source_location loc);

private:
    friend class DorvellaLogger;
    Logger(DorvellaLogger& manager, std::string name, std::optional<LogCategory> category)
        : manager_(manager), name_(std::move(name)), category_(category) {}

    DorvellaLogger& manager_;
    std::string name_;
    std::optional<LogCategory> category_;
};

// A timing scope: logs "Starting {operation}" at DEBUG on entry and, on leaving,
// "{operation} completed" (INFO, or WARNING above 1000 ms) or, when left by an exception,
// "{operation} failed" at ERROR. The exception goes on.
class PerformanceLogger {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    PerformanceLogger(Logger& logger, std::string operation, std::string category = "PERF",
                      std::source_location loc = std::source_location::current());
    ~PerformanceLogger();

    PerformanceLogger(const PerformanceLogger&) = delete;
    PerformanceLogger& operator=(const PerformanceLogger&) = delete;

    // Replaces the clock of every timing scope created afterwards (tests); an empty
    // function restores the steady clock.
    static void set_clock_for_testing(Clock clock);

private:
    Logger& logger_;
    std::string operation_;
    std::string category_;
    std::source_location loc_;
    std::chrono::steady_clock::time_point start_;
    int uncaught_at_entry_;
};

// The log manager: one per process, created on first use and never torn down.
class DorvellaLogger {
public:
    static DorvellaLogger& instance();

    Logger& get_logger(std::string_view name, std::optional<LogCategory> category = {});
    void log_with_category(Logger& logger, LogLevel level, std::string_view message,
                           LogCategory category, LogFields extra, ExcInfo exc_info,
                           std::source_location loc);
    // The same calls in the logger's own category (a record exactly like the calls above with
    // that category); a logger set up without one logs a plain record, like logger.info().
    void log_info(Logger& logger, std::string_view message, LogFields extra = {},
                  ExcInfo exc_info = {},
                  std::source_location loc = std::source_location::current());
    void log_warning(Logger& logger, std::string_view message, LogFields extra = {},
                     ExcInfo exc_info = {},
                     std::source_location loc = std::source_location::current());
    void log_error(Logger& logger, std::string_view message, LogFields extra = {},
                   ExcInfo exc_info = {},
                   std::source_location loc = std::source_location::current());

    PerformanceLogger performance_monitor(Logger& logger, std::string operation,
                                          LogCategory category, std::source_location loc);
    void cleanup_old_logs(int days = 30);

    const std::filesystem::path& log_dir() const;
    const std::filesystem::path& main_log_file() const;

    // Used by Logger::log.
    void dispatch(const Logger& logger, LogLevel level, std::string_view message, LogFields extra,
                  ExcInfo exc_info, std::source_location loc);

    DorvellaLogger(const DorvellaLogger&) = delete;
    DorvellaLogger& operator=(const DorvellaLogger&) = delete;
    ~DorvellaLogger();

private:
    DorvellaLogger();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends the log files to `dir` (an installed program's per-user log folder) in place of `log`
// beside the executable. Only a call before the log manager exists has an effect (the
// program's entry point makes it first); false when the manager already exists.
bool set_log_folder(std::filesystem::path dir);

// Module-level calls; all delegate to DorvellaLogger::instance().
Logger& setup_logger(std::string_view name, std::optional<LogCategory> category = {});
Logger& get_logger(std::string_view name);

void log_info(Logger& logger, std::string_view message, LogCategory category, LogFields extra = {},
              ExcInfo exc_info = {}, std::source_location loc = std::source_location::current());
void log_warning(Logger& logger, std::string_view message, LogCategory category,
                 LogFields extra = {}, ExcInfo exc_info = {},
                 std::source_location loc = std::source_location::current());
void log_error(Logger& logger, std::string_view message, LogCategory category, LogFields extra = {},
               ExcInfo exc_info = {}, std::source_location loc = std::source_location::current());

// The same calls in the logger's own category (a record exactly like the calls above with
// that category); a logger set up without one logs a plain record, like logger.info().
void log_info(Logger& logger, std::string_view message, LogFields extra = {}, ExcInfo exc_info = {},
              std::source_location loc = std::source_location::current());
void log_warning(Logger& logger, std::string_view message, LogFields extra = {},
                 ExcInfo exc_info = {}, std::source_location loc = std::source_location::current());
void log_error(Logger& logger, std::string_view message, LogFields extra = {},
               ExcInfo exc_info = {}, std::source_location loc = std::source_location::current());

PerformanceLogger performance_monitor(Logger& logger, std::string operation,
                                      LogCategory category = LogCategory::PERFORMANCE,
                                      std::source_location loc = std::source_location::current());

}  // namespace dorvella
