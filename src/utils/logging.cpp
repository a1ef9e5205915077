/*
 * Turns logging calls into records and hands them to a console stream, a main log file and an
 * error log, which one process-wide manager owns. A call ends in Logger::log and then in dispatch,
 * which builds the record and offers it to the sinks in turn; the category helpers first store the
 * category as an extra field, and timing scopes log from their constructor and destructor. The
 * logger table is shared under a mutex, while the sink list is filled during construction and then
 * read without a lock. A custom log folder must be set before the manager is first used.
 */
#include "utils/logging.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <typeinfo>
#include <vector>

#include "utils/log_files.h"
#include "utils/log_record.h"
#include "utils/log_sink.h"
#include "utils/os_support.h"
#include "utils/utf8.h"

namespace dorvella {

namespace {

// The limit applies per file, so with ten backups one main log name can take about 11 x 50 = 550
// MiB, and the error log about 6 x 10 = 60 MiB.
constexpr std::size_t kMainLogMaxBytes = 52428800;  // 50 MiB
constexpr int kMainLogBackups = 10;
constexpr std::size_t kErrorLogMaxBytes = 10485760;  // 10 MiB
constexpr int kErrorLogBackups = 5;

// Falls back to the raw name when demangling fails, so callers always get some text. The buffer
// from __cxa_demangle comes from malloc, hence the copy into a string and std::free rather than
// delete.
std::string demangle(const char* name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr) {
        return name;
    }
    std::string result(demangled);
    std::free(demangled);
    return result;
}

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

// Empty unless a test has set a clock. Touch it only while holding clock_mutex(), as scope_now()
// and set_clock_for_testing() do.
PerformanceLogger::Clock& test_clock() {
    static PerformanceLogger::Clock clock;
    return clock;
}

// A test clock runs while the mutex is held, so it must not open a timing scope or replace the
// clock itself: the mutex is not recursive and the thread would block on itself.
std::chrono::steady_clock::time_point scope_now() {
    std::lock_guard lock(clock_mutex());
    return test_clock() ? test_clock()() : std::chrono::steady_clock::now();
}

}  // namespace

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::CRITICAL:
            return "CRITICAL";
    }
    // Reached only by a value cast from outside the enumerators. Without a default label the
    // compiler can still warn when a new level is not handled above.
    return "UNKNOWN";
}

std::string_view category_text(LogCategory category) {
    switch (category) {
        case LogCategory::SYSTEM:
            return "SYSTEM";
        case LogCategory::UI:
            return "UI";
        case LogCategory::AI:
            return "AI";
        case LogCategory::HOTKEY:
            return "HOTKEY";
        case LogCategory::CONFIG:
            return "CONFIG";
        case LogCategory::PERFORMANCE:
            return "PERF";
        case LogCategory::SECURITY:
            return "SECURITY";
        case LogCategory::NETWORK:
            return "NETWORK";
    }
    return "";
}

// std::exception is polymorphic, so typeid gives the type of the object actually thrown, not of
// the reference it was caught by.
std::string exception_type_name(const std::exception& e) {
    return demangle(typeid(e).name());
}

ExcInfo::ExcInfo(const std::exception& e) : text_(exception_type_name(e) + ": " + e.what()) {}

// A null pointer, which std::current_exception() gives outside a handler, leaves the text empty,
// and the record then counts as having no exception. Otherwise the exception is rethrown and
// caught here, because an exception_ptr cannot be inspected directly.
ExcInfo::ExcInfo(std::exception_ptr ptr) {
    if (!ptr) {
        return;
    }
    try {
        std::rethrow_exception(ptr);
    } catch (const std::exception& e) {
        text_ = exception_type_name(e) + ": " + e.what();
    } catch (...) {
        // The runtime knows the current type only inside a handler, so this query must stay in the
        // catch block. A thrown int gives "int: (not derived from std::exception)".
        const std::type_info* type = abi::__cxa_current_exception_type();
        text_ = (type ? demangle(type->name()) : std::string("unknown exception")) +
                ": (not derived from std::exception)";
    }
}

// Works in two passes: the first finds where the parameter list starts, the second finds the last
// separator before it. For "void dorvella::ConfigManager::save() const" the first pass leaves
// "void dorvella::ConfigManager::save" and the second moves start past "void ", "dorvella::" and
// "ConfigManager::", leaving "save".
std::string short_function_name(std::string_view signature) {
    constexpr std::string_view kAnonymous = "(anonymous namespace)";
    // Cut at the parameter list of the function itself: the first '(' outside template
    // brackets, but keep "operator()" whole.
    std::size_t end = signature.size();
    int depth = 0;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        char c = signature[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (c == '(' && depth == 0 && signature.substr(i).starts_with(kAnonymous)) {
            // Jumps to the closing parenthesis, and the loop's own increment then steps past it.
            // Otherwise this '(' would be taken for the parameter list and cut the name off.
            i += kAnonymous.size() - 1;  // a scope's name, as Clang writes it
        } else if (c == '(' && depth == 0) {
            // In "bool X::operator()(int)" the first parentheses belong to the name, so the cut
            // goes after them and the result is "operator()". The i >= 8 test keeps the look back
            // inside the text.
            if (i >= 8 && signature.substr(i - 8, 8) == "operator" &&
                signature.substr(i, 2) == "()") {
                end = i + 2;
            } else {
                end = i;
            }
            break;
        }
    }
    std::string_view head = signature.substr(0, end);
    // Drop the return type and the qualifying scopes: keep what follows the last space or
    // "::" outside template brackets.
    std::size_t start = 0;
    depth = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (depth == 0 &&
                   (c == ' ' || (c == ':' && i + 1 < head.size() && head[i + 1] == ':'))) {
            // Each later separator overwrites the earlier one, so the last wins. That also deals
            // with the space inside "(anonymous namespace)::f", since the "::" after it moves
            // start on to "f".
            start = (c == ' ') ? i + 1 : i + 2;
        }
    }
    std::string name(head.substr(std::min(start, head.size())));
    // Strip the template arguments of a function template: "f<int>" -> "f".
    if (auto lt = name.find('<');
        lt != std::string::npos && lt > 0 && name.compare(0, 8, "operator") != 0) {
        name.erase(lt);
    }
    // A signature that yields no name is returned whole, so the record's function field still says
    // something.
    return name.empty() ? std::string(signature) : name;
}

// Accepts both slash styles. Only the last extension goes, so "a/b.test.cpp" gives "b.test", and a
// leading dot does not count as one, so ".profile" stays whole.
std::string module_name(std::string_view file_path) {
    std::size_t slash = file_path.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// ---------------------------------------------------------------------------------------
// Logger

void Logger::debug(std::string_view message, LogFields extra, ExcInfo exc_info,
                   std::source_location loc) {
    log(LogLevel::DEBUG, message, std::move(extra), std::move(exc_info), loc);
}
void Logger::info(std::string_view message, LogFields extra, ExcInfo exc_info,
                  std::source_location loc) {
    log(LogLevel::INFO, message, std::move(extra), std::move(exc_info), loc);
}
void Logger::warning(std::string_view message, LogFields extra, ExcInfo exc_info,
                     std::source_location loc) {
    log(LogLevel::WARNING, message, std::move(extra), std::move(exc_info), loc);
}
void Logger::error(std::string_view message, LogFields extra, ExcInfo exc_info,
                   std::source_location loc) {
    log(LogLevel::ERROR, message, std::move(extra), std::move(exc_info), loc);
}
// The location is passed on explicitly at every step. It was captured by a default argument at the
// caller's line; letting a default apply again inside this code would make records point here.
void Logger::log(LogLevel level, std::string_view message, LogFields extra, ExcInfo exc_info,
                 std::source_location loc) {
    manager_.dispatch(*this, level, message, std::move(extra), std::move(exc_info), loc);
}

// ---------------------------------------------------------------------------------------
// PerformanceLogger

PerformanceLogger::PerformanceLogger(Logger& logger, std::string operation, std::string category,
                                     std::source_location loc)
    : logger_(logger),
      operation_(std::move(operation)),
      category_(std::move(category)),
      loc_(loc),
      start_(scope_now()),
      uncaught_at_entry_(std::uncaught_exceptions()) {
    // The start time is already taken when this record is written, so the cost of writing it
    // counts towards the measured duration.
    logger_.log(LogLevel::DEBUG, "Starting " + operation_,
                {{"category", category_}, {"operation", operation_}, {"phase", "start"}}, {}, loc_);
}

PerformanceLogger::~PerformanceLogger() {
    try {
        double elapsed_ms = std::chrono::duration<double, std::milli>(scope_now() - start_).count();
        // Comparing with the count at entry, not with zero, matters for a scope opened by a
        // destructor during unwinding: the count is already 1 then, and the scope has failed only
        // if it leaves with 2.
        if (std::uncaught_exceptions() > uncaught_at_entry_) {
            // The exception in flight is not yet caught, so its type cannot be asked for
            // portably here; the record says the scope failed and the exception goes on.
            logger_.log(LogLevel::ERROR, operation_ + " failed",
                        {{"category", category_},
                         {"operation", operation_},
                         {"duration", elapsed_ms},
                         {"phase", "error"},
                         {"exception_type", "exception"}},
                        {}, loc_);
            return;
        }
        // Exactly 1000.0 ms is still INFO; 1000.1 ms is a WARNING.
        LogLevel level = elapsed_ms > 1000.0 ? LogLevel::WARNING : LogLevel::INFO;
        logger_.log(level, operation_ + " completed",
                    {{"category", category_},
                     {"operation", operation_},
                     {"duration", elapsed_ms},
                     {"phase", "complete"}},
                    {}, loc_);
    } catch (...) {
        // Logging never throws, least of all from a destructor.
    }
}

// Swap clocks while no timing scope is open: an open one took its start from the old clock and
// would read its end from the new one.
void PerformanceLogger::set_clock_for_testing(Clock clock) {
    std::lock_guard lock(clock_mutex());
    test_clock() = std::move(clock);
}

// ---------------------------------------------------------------------------------------
// DorvellaLogger

struct DorvellaLogger::Impl {
    std::filesystem::path log_dir;
    std::filesystem::path main_log_file;
    // Guards the loggers map only; the paths and the sinks are set by the constructor and not
    // changed afterwards.
    std::mutex loggers_mutex;
    // Entries are never removed and each Logger has its own heap object, so references handed out
    // stay valid. std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    std::vector<std::unique_ptr<LogSink>> sinks;
};

namespace {

struct LogFolderPlan {
    std::mutex mutex;
    std::optional<std::filesystem::path> dir;
    bool manager_made = false;
};

// Allocated once and deliberately not freed, so it has no destructor to run at exit while another
// thread still uses it.
LogFolderPlan& log_folder_plan() {
    static LogFolderPlan* plan = new LogFolderPlan();
    return *plan;
}

}  // namespace

// Several calls before the manager exists all succeed, and the last folder given wins.
bool set_log_folder(std::filesystem::path dir) {
    LogFolderPlan& plan = log_folder_plan();
    std::lock_guard lock(plan.mutex);
    if (plan.manager_made) {
        return false;
    }
    plan.dir = std::move(dir);
    return true;
}

DorvellaLogger& DorvellaLogger::instance() {
    // Created once even when several threads ask at the same time, and never destroyed: a
    // detached thread may still log while the process exits.
    static DorvellaLogger* manager = new DorvellaLogger();
    return *manager;
}

DorvellaLogger::DorvellaLogger() : impl_(std::make_unique<Impl>()) {
    os::ignore_broken_pipe();

    std::optional<std::filesystem::path> planned;
    {
        LogFolderPlan& plan = log_folder_plan();
        std::lock_guard lock(plan.mutex);
        // Setting the flag and reading the folder under one lock means a concurrent
        // set_log_folder() either has its folder used or returns false. The block ends here so
        // that the lock is not held during the file work below.
        plan.manager_made = true;
        planned = plan.dir;
    }
    if (planned) {
        // The helper gets std::cout rather than a logger because the sinks do not exist yet. A
        // logging call made from this constructor would enter instance() again during its own
        // initialisation, which is undefined behaviour.
        impl_->log_dir = choose_given_log_dir(*planned, os::home_dir(), std::cout);
    } else {
        std::optional<std::filesystem::path> program_dir;
        if (auto exe = os::executable_path()) {
            program_dir = exe->parent_path();
        }
        impl_->log_dir = choose_log_dir(program_dir, os::home_dir(), std::cout);
    }
    // The name is worked out once, so a process that runs past midnight keeps writing to the file
    // named at its start.
    impl_->main_log_file = impl_->log_dir / dated_log_name(std::chrono::system_clock::now());

    // Needs log_dir, so it must follow the folder choice above; it runs before this manager
    // creates its own file sinks.
    cleanup_old_logs(30);

    std::unique_ptr<LogFormatter> console_format;
    if (os::stdout_is_terminal()) {
        console_format = std::make_unique<ColoredConsoleFormatter>();
    } else {
        console_format = std::make_unique<SafeConsoleFormatter>();
    }
    // The thresholds decide who sees what: DEBUG reaches only the main file, INFO and WARNING also
    // the console, ERROR and CRITICAL all three sinks.
    impl_->sinks.push_back(
        std::make_unique<StreamSink>(stdout, LogLevel::INFO, std::move(console_format)));
    impl_->sinks.push_back(std::make_unique<RotatingFileSink>(
        impl_->main_log_file, kMainLogMaxBytes, kMainLogBackups, LogLevel::DEBUG,
        std::make_unique<StructuredFormatter>()));
    impl_->sinks.push_back(std::make_unique<RotatingFileSink>(
        impl_->log_dir / "errors.log", kErrorLogMaxBytes, kErrorLogBackups, LogLevel::ERROR,
        std::make_unique<ErrorBlockFormatter>()));
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
DorvellaLogger::~DorvellaLogger() = default;

// The first call for a name fixes its category. If "ui" is first fetched without one, a later call
// with LogCategory::UI returns the same logger, still without a category.
Logger& DorvellaLogger::get_logger(std::string_view name, std::optional<LogCategory> category) {
    std::lock_guard lock(impl_->loggers_mutex);
    auto it = impl_->loggers.find(name);
    if (it != impl_->loggers.end()) {
        return *it->second;
    }
    // The Logger constructor is private and open to this class as a friend, which std::make_unique
    // is not, hence the plain new.
    auto logger = std::unique_ptr<Logger>(new Logger(*this, std::string(name), category));
    // Taken before the move below, after which the local pointer is null.
    Logger& ref = *logger;
    impl_->loggers.emplace(std::string(name), std::move(logger));
    return ref;
}

void DorvellaLogger::log_with_category(Logger& logger, LogLevel level, std::string_view message,
                                       LogCategory category, LogFields extra, ExcInfo exc_info,
                                       std::source_location loc) {
    // Replaces a "category" field the caller may have put in extra; the argument wins.
    extra.insert_or_assign("category", std::string(category_text(category)));
    logger.log(level, message, std::move(extra), std::move(exc_info), loc);
}

// PerformanceLogger cannot be copied or moved; the returned object is built directly in the
// caller's variable. The caller must keep it in a named variable, or the scope ends, and logs its
// completion, at the end of the statement.
PerformanceLogger DorvellaLogger::performance_monitor(Logger& logger, std::string operation,
                                                      LogCategory category,
                                                      std::source_location loc) {
    return PerformanceLogger(logger, std::move(operation), std::string(category_text(category)),
                             loc);
}

void DorvellaLogger::cleanup_old_logs(int days) {
    // The current time comes from the file clock so that it can be compared with file modification
    // times, which use the same clock.
    sweep_old_logs(impl_->log_dir, days, std::filesystem::file_time_type::clock::now(), std::cout);
}

const std::filesystem::path& DorvellaLogger::log_dir() const {
    return impl_->log_dir;
}

const std::filesystem::path& DorvellaLogger::main_log_file() const {
    return impl_->main_log_file;
}

// Takes no lock of its own, as the sink list is fixed and each sink serialises its own writes.
// Records from two threads may therefore appear in a different order in different sinks. The time
// is read once, so all sinks show the same one.
void DorvellaLogger::dispatch(const Logger& logger, LogLevel level, std::string_view message,
                              LogFields extra, ExcInfo exc_info, std::source_location loc) {
    try {
        LogRecord record;
        record.logger = logger.name();
        record.level = level;
        record.message = std::string(message);
        record.time = std::chrono::system_clock::now();
        record.file = loc.file_name();
        record.module = module_name(record.file);
        record.function = short_function_name(loc.function_name());
        record.line = loc.line();
        record.exception = exc_info.text();
        record.extra = std::move(extra);
        for (auto& sink : impl_->sinks) {
            sink->handle(record);
        }
    } catch (...) {
        // Out of memory while building the record: the record is dropped.
    }
}

// ---------------------------------------------------------------------------------------
// Module-level calls

Logger& setup_logger(std::string_view name, std::optional<LogCategory> category) {
    return DorvellaLogger::instance().get_logger(name, category);
}

Logger& get_logger(std::string_view name) {
    return DorvellaLogger::instance().get_logger(name);
}

void log_info(Logger& logger, std::string_view message, LogCategory category, LogFields extra,
              ExcInfo exc_info, std::source_location loc) {
    DorvellaLogger::instance().log_with_category(logger, LogLevel::INFO, message, category,
                                                 std::move(extra), std::move(exc_info), loc);
}

void log_warning(Logger& logger, std::string_view message, LogCategory category, LogFields extra,
                 ExcInfo exc_info, std::source_location loc) {
    DorvellaLogger::instance().log_with_category(logger, LogLevel::WARNING, message, category,
                                                 std::move(extra), std::move(exc_info), loc);
}

void log_error(Logger& logger, std::string_view message, LogCategory category, LogFields extra,
               ExcInfo exc_info, std::source_location loc) {
    DorvellaLogger::instance().log_with_category(logger, LogLevel::ERROR, message, category,
                                                 std::move(extra), std::move(exc_info), loc);
}

namespace {

// With a category set, the record goes through log_with_category, which overrides any "category"
// in extra. Without one, extra is passed on untouched, so a category the caller put there
// survives.
void log_in_own_category(Logger& logger, LogLevel level, std::string_view message, LogFields extra,
                         ExcInfo exc_info, std::source_location loc) {
    if (auto category = logger.category()) {
        DorvellaLogger::instance().log_with_category(logger, level, message, *category,
                                                     std::move(extra), std::move(exc_info), loc);
    } else {
        logger.log(level, message, std::move(extra), std::move(exc_info), loc);
    }
}

}  // namespace

void log_info(Logger& logger, std::string_view message, LogFields extra, ExcInfo exc_info,
              std::source_location loc) {
    log_in_own_category(logger, LogLevel::INFO, message, std::move(extra), std::move(exc_info),
                        loc);
}

void log_warning(Logger& logger, std::string_view message, LogFields extra, ExcInfo exc_info,
                 std::source_location loc) {
    log_in_own_category(logger, LogLevel::WARNING, message, std::move(extra), std::move(exc_info),
                        loc);
}

void log_error(Logger& logger, std::string_view message, LogFields extra, ExcInfo exc_info,
               std::source_location loc) {
    log_in_own_category(logger, LogLevel::ERROR, message, std::move(extra), std::move(exc_info),
                        loc);
}

PerformanceLogger performance_monitor(Logger& logger, std::string operation, LogCategory category,
                                      std::source_location loc) {
    return DorvellaLogger::instance().performance_monitor(logger, std::move(operation), category,
                                                          loc);
}

// Walks the text one decoded character at a time and copies printable characters unchanged. A
// backslash is copied as it is too, so the result is meant for reading and cannot be turned back
// exactly.
std::string escape_for_log(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded d = utf8::decode(text, pos);
        if (!d.valid) {
            for (std::size_t i = 0; i < d.length; ++i) {
                // char may be signed; without the cast a byte such as 0xff would be negative and
                // index outside HEX. As unsigned it splits into 15 and 15 and gives "\xff".
                const auto byte = static_cast<unsigned char>(text[pos + i]);
                out += "\\x";
                out += HEX[byte >> 4];
                out += HEX[byte & 15];
            }
        } else if (d.code_point == U'\n') {
            out += "\\n";
        } else if (d.code_point == U'\r') {
            out += "\\r";
        } else if (d.code_point == U'\t') {
            out += "\\t";
        } else if (d.code_point < 0x20 || (d.code_point >= 0x7f && d.code_point <= 0x9f)) {
            const auto cp = static_cast<unsigned>(d.code_point);
            out += "\\u00";
            out += HEX[(cp >> 4) & 15];
            out += HEX[cp & 15];
        } else {
            out.append(text.substr(pos, d.length));
        }
        // Relies on decode reporting a length of at least one, for invalid input too; with zero
        // the loop would not end.
        pos += d.length;
    }
    return out;
}

}  // namespace dorvella
