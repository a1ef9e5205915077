/*
 * Filters, formats and writes records for one destination at a time. handle checks the threshold,
 * formats outside the lock and passes the text to write_locked under it, so texts from several
 * threads do not mix within a sink. The file sink keeps a running size estimate and rotates before
 * the write that would reach the limit.
 */
#include "utils/log_sink.h"

namespace dorvella {

void LogSink::handle(const LogRecord& record) noexcept {
    if (static_cast<int>(record.level) < static_cast<int>(threshold_)) {
        return;
    }
    try {
        std::string text = formatter_->format(record);
        std::lock_guard lock(mutex_);
        write_locked(text);
    } catch (...) {
        // A record that cannot be formatted or written is dropped.
    }
}

void StreamSink::write_locked(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
    // Clears the error flag, so a failed write does not leave the stream marked as failed for
    // later ones.
    std::clearerr(stream_);
}

std::filesystem::path backup_path(const std::filesystem::path& path, int n) {
    std::filesystem::path backup = path;
    backup += "." + std::to_string(n);
    return backup;
}

RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::size_t max_bytes,
                                   int backup_count, LogLevel threshold,
                                   std::unique_ptr<LogFormatter> formatter)
    : LogSink(threshold, std::move(formatter)),
      path_(std::move(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count) {
    if (file_.open(path_)) {
        size_estimate_ = file_.size().value_or(0);
    }
}

void RotatingFileSink::write_locked(const std::string& text) {
    constexpr int kMeasureEvery = 64;
    if (!file_.is_open()) {
        if (!file_.open(path_)) {
            return;
        }
        // Forces a fresh measurement below, because the reopened file may already hold data.
        writes_since_measure_ = kMeasureEvery;
    }
    // A limit of 0 turns rotation off.
    if (max_bytes_ > 0) {
        bool near_limit = size_estimate_ + text.size() >= max_bytes_;
        if (near_limit || writes_since_measure_ >= kMeasureEvery) {
            size_estimate_ = file_.size().value_or(0);
            writes_since_measure_ = 0;
        }
        // An empty file is never rotated, even for a record larger than the limit.
        if (size_estimate_ > 0 && size_estimate_ + text.size() >= max_bytes_) {
            rotate_locked();
            size_estimate_ = 0;
            if (!file_.is_open()) {
                return;
            }
        }
    }
    if (file_.write(text)) {
        size_estimate_ += text.size();
    }
    ++writes_since_measure_;
}

void RotatingFileSink::rotate_locked() {
    file_.close();
    std::error_code ec;
    if (backup_count_ > 0) {
        std::filesystem::remove(backup_path(path_, backup_count_), ec);
        // Runs from the oldest backup down so that no rename lands on a file still needed. With
        // three backups, .3 is removed, .2 becomes .3, .1 becomes .2, and the current file then
        // becomes .1.
        for (int n = backup_count_ - 1; n >= 1; --n) {
            auto from = backup_path(path_, n);
            if (std::filesystem::exists(from, ec)) {
                std::filesystem::rename(from, backup_path(path_, n + 1), ec);
            }
        }
        std::filesystem::rename(path_, backup_path(path_, 1), ec);
    } else {
        std::filesystem::remove(path_, ec);
    }
    file_.open(path_);
}

}  // namespace dorvella
