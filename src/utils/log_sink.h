#pragma once

// Destinations of log records. Each sink has its own level threshold and serialises its
// writes; a record it cannot write is dropped without reporting to the caller.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "utils/log_format.h"
#include "utils/os_support.h"

namespace dorvella {

class LogSink {
public:
    LogSink(LogLevel threshold, std::unique_ptr<LogFormatter> formatter)
        : threshold_(threshold), formatter_(std::move(formatter)) {}
    virtual ~LogSink() = default;

    // Formats and writes the record when its level reaches the threshold. Never throws.
    void handle(const LogRecord& record) noexcept;

protected:
    // Called under the sink's lock with the formatted text.
    virtual void write_locked(const std::string& text) = 0;

private:
    LogLevel threshold_;
    std::unique_ptr<LogFormatter> formatter_;
    std::mutex mutex_;
};

// Writes to a C stream (standard output for the console).
class StreamSink : public LogSink {
public:
    StreamSink(std::FILE* stream, LogLevel threshold, std::unique_ptr<LogFormatter> formatter)
        : LogSink(threshold, std::move(formatter)), stream_(stream) {}

protected:
    void write_locked(const std::string& text) override;

private:
    std::FILE* stream_;
};

// Appends to a file and rotates it at a size limit: before a record that would make the file
// reach `max_bytes`, the file becomes `name.1`, `name.1` becomes `name.2` and so on, the
// oldest beyond `backup_count` being deleted, and a new empty file is started.
class RotatingFileSink : public LogSink {
public:
    RotatingFileSink(std::filesystem::path path, std::size_t max_bytes, int backup_count,
                     LogLevel threshold, std::unique_ptr<LogFormatter> formatter);

    const std::filesystem::path& path() const { return path_; }

protected:
    void write_locked(const std::string& text) override;

private:
    void rotate_locked();

    std::filesystem::path path_;
    std::size_t max_bytes_;
    int backup_count_;
    os::AppendFile file_;
    // Size of the file as last measured plus what this sink wrote since; measured afresh
    // every few records and before any rotation, since other processes append too.
    std::size_t size_estimate_ = 0;
    int writes_since_measure_ = 0;
};

// The name of backup `n` of `path`: the full file name with ".n" appended.
std::filesystem::path backup_path(const std::filesystem::path& path, int n);

}  // namespace dorvella
