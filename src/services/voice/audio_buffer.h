#pragma once

// A bounded, thread-safe queue of audio chunks of exactly `min_chunk_bytes` (100 ms of 16-bit
// mono audio: 4800 bytes at 24000 Hz).
//
// The producer (PortAudio's callback thread) calls `put` with blocks of any size; the bytes are
// gathered in an accumulator and cut into chunks. `put` never waits: a full queue drops its
// oldest chunk (an overrun). The consumer waits in `get` with a time limit. Stopping the
// recording queues what is left in the accumulator as one final, shorter chunk.
//
// One re-entrant lock guards everything; a condition variable on it wakes a waiting reader.

#include <QByteArray>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "utils/value.h"

namespace dorvella::voice {

class AudioBuffer {
public:
    explicit AudioBuffer(std::size_t max_size = 1000, double min_chunk_duration_ms = 100.0,
                         int sample_rate = 24000);

    // Adds bytes; ignored when empty or while not recording.
    void put(const QByteArray& data);
    // The oldest chunk, waiting at most `timeout` seconds; nothing when none came. Returns at
    // once when the buffer is empty and not recording.
    std::optional<QByteArray> get(double timeout = 1.0);

    void start_recording();
    void stop_recording();
    void clear();
    std::size_t size() const;
    bool recording() const;

    // size, max_size, is_recording, total_put, total_get, overruns, utilization,
    // accumulator_bytes, accumulated_chunks, min_chunk_bytes.
    ValueMap get_stats() const;
    // False when more than 10 % of the queued chunks were overruns or the queue is over 90 %
    // full.
    bool is_healthy() const;

    std::size_t max_size() const { return max_size_; }
    std::size_t min_chunk_bytes() const { return min_chunk_bytes_; }
    std::int64_t total_put() const;
    std::int64_t overruns() const;

private:
    double utilization_locked() const;

    const std::size_t max_size_;
    const double min_chunk_duration_ms_;
    const int sample_rate_;
    const std::size_t min_chunk_bytes_;

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any not_empty_;
    std::deque<QByteArray> queue_;
    QByteArray accumulator_;
    bool is_recording_ = false;
    std::int64_t total_put_ = 0;
    std::int64_t total_get_ = 0;
    std::int64_t overruns_ = 0;
    std::int64_t accumulated_chunks_ = 0;
};

}  // namespace dorvella::voice
