/*
 * Cuts incoming audio bytes into equal chunks under one lock and hands them to a reader that may
 * wait for them. Bytes pass from put through the accumulator into the queue and leave through get.
 * The flag set by start_recording lets put accept data and lets get wait; the counters restart
 * with it and keep their values after a stop.
 */
#include "services/voice/audio_buffer.h"

#include <chrono>

namespace dorvella::voice {

AudioBuffer::AudioBuffer(std::size_t max_size, double min_chunk_duration_ms, int sample_rate)
    : max_size_(max_size),
      min_chunk_duration_ms_(min_chunk_duration_ms),
      sample_rate_(sample_rate),
      min_chunk_bytes_(static_cast<std::size_t>(min_chunk_duration_ms / 1000.0 * sample_rate * 2)) {
}

void AudioBuffer::put(const QByteArray& data) {
    std::lock_guard lock(mutex_);
    if (data.isEmpty() || !is_recording_) {
        return;
    }
    accumulator_.append(data);
    ++accumulated_chunks_;
    const auto chunk_bytes = static_cast<qsizetype>(min_chunk_bytes_);
    // With a chunk size of zero the loop below would not end, because an empty accumulator still
    // meets its condition. The bytes stay gathered until stop_recording or clear.
    if (chunk_bytes <= 0) {
        return;
    }
    while (accumulator_.size() >= chunk_bytes) {
        QByteArray chunk = accumulator_.left(chunk_bytes);
        accumulator_.remove(0, chunk_bytes);
        // The oldest chunk makes room for the new one. With a capacity of zero there is nothing to
        // drop, and the new chunk itself is lost, counted as an overrun.
        if (queue_.size() >= max_size_) {
            ++overruns_;
            if (!queue_.empty()) {
                queue_.pop_front();
            }
        }
        if (max_size_ > 0) {
            queue_.push_back(std::move(chunk));
            ++total_put_;
            not_empty_.notify_one();
        }
    }
}

std::optional<QByteArray> AudioBuffer::get(double timeout) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout > 0 ? timeout : 0.0));
    // A stop ends the wait too, but chunks still queued are handed out first, so a reader can
    // drain the queue afterwards.
    not_empty_.wait_until(lock, deadline, [this] { return !queue_.empty() || !is_recording_; });
    if (queue_.empty()) {
        return std::nullopt;
    }
    QByteArray chunk = std::move(queue_.front());
    queue_.pop_front();
    ++total_get_;
    return chunk;
}

void AudioBuffer::start_recording() {
    std::lock_guard lock(mutex_);
    if (is_recording_) {
        return;
    }
    is_recording_ = true;
    // Unread chunks of the previous recording are discarded here, so a reader must drain them
    // before the next start.
    queue_.clear();
    accumulator_.clear();
    total_put_ = 0;
    total_get_ = 0;
    overruns_ = 0;
    accumulated_chunks_ = 0;
    not_empty_.notify_all();
}

void AudioBuffer::stop_recording() {
    std::lock_guard lock(mutex_);
    if (!is_recording_) {
        return;
    }
    is_recording_ = false;
    // The remainder does not displace a queued chunk: when the queue is full it is dropped,
    // without counting an overrun.
    if (!accumulator_.isEmpty() && queue_.size() < max_size_) {
        queue_.push_back(accumulator_);
        ++total_put_;
    }
    accumulator_.clear();
    not_empty_.notify_all();
}

// Leaves the recording flag and the counters as they are.
void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    accumulator_.clear();
}

std::size_t AudioBuffer::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool AudioBuffer::recording() const {
    std::lock_guard lock(mutex_);
    return is_recording_;
}

std::int64_t AudioBuffer::total_put() const {
    std::lock_guard lock(mutex_);
    return total_put_;
}

std::int64_t AudioBuffer::overruns() const {
    std::lock_guard lock(mutex_);
    return overruns_;
}

// The caller must hold the lock.
double AudioBuffer::utilization_locked() const {
    return max_size_ == 0 ? 0.0 : static_cast<double>(queue_.size()) / max_size_;
}

ValueMap AudioBuffer::get_stats() const {
    std::lock_guard lock(mutex_);
    return ValueMap{{"size", static_cast<long long>(queue_.size())},
                    {"max_size", static_cast<long long>(max_size_)},
                    {"is_recording", is_recording_},
                    {"total_put", static_cast<long long>(total_put_)},
                    {"total_get", static_cast<long long>(total_get_)},
                    {"overruns", static_cast<long long>(overruns_)},
                    {"utilization", utilization_locked()},
                    {"accumulator_bytes", static_cast<long long>(accumulator_.size())},
                    {"accumulated_chunks", static_cast<long long>(accumulated_chunks_)},
                    {"min_chunk_bytes", static_cast<long long>(min_chunk_bytes_)}};
}

bool AudioBuffer::is_healthy() const {
    std::lock_guard lock(mutex_);
    // With 100 chunks queued, 10 overruns still pass and 11 do not.
    if (total_put_ > 0 && static_cast<double>(overruns_) / total_put_ > 0.1) {
        return false;
    }
    return utilization_locked() <= 0.9;
}

}  // namespace dorvella::voice
