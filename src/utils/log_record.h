#pragma once

#include <chrono>
#include <string>

#include "utils/logging.h"

namespace dorvella {

// What reaches the sinks: one record of one logging call.
struct LogRecord {
    std::string logger;
    LogLevel level = LogLevel::INFO;
    std::string message;
    std::chrono::system_clock::time_point time;
    std::string file;      // source file path of the call
    std::string module;    // file name without folder and extension
    std::string function;  // bare function name of the call
    unsigned line = 0;
    std::string exception;  // empty when none was attached
    LogFields extra;
};

// The bare name of a function from a compiler's full signature:
// "void dorvella::ConfigManager::save() const" -> "save".
std::string short_function_name(std::string_view signature);

// "src/config/config_manager.cpp" -> "config_manager".
std::string module_name(std::string_view file_path);

}  // namespace dorvella
