#pragma once

// Microphone capture over PortAudio: 16-bit signed PCM, mono, 24000 Hz, delivered as chunks of
// exactly 100 ms (4800 bytes).
//
// Construction opens PortAudio (the first processor of the process loads the library: the
// program does not map it before a recording) and chooses an input device, and throws when
// PortAudio cannot be loaded or opened or no input device passes a test open. `start_recording`
// opens an input stream whose callback (on PortAudio's own thread) levels and filters every block
// and puts it into the bounded AudioBuffer; consumers take chunks with the `get_audio_chunk*`
// calls. Every operation other than construction logs its failures and returns a neutral value;
// stream failures are also reported through `on_error`.
//
// Threads: the controlling thread starts and stops the recording; the callback thread reads
// the recording flag and writes the statistics, both atomic; the buffer has its own lock. The
// asynchronous getters wait for a chunk on a worker thread of Qt's global thread pool.

#include <QByteArray>
#include <QFuture>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/voice/audio_buffer.h"
#include "utils/value.h"

namespace dorvella {
class Logger;
}

namespace dorvella::voice {

struct PortAudioLibrary;

// PortAudio's paInt16 sample format.
inline constexpr unsigned long SAMPLE_FORMAT_INT16 = 0x00000008;

struct AudioConfig {
    int sample_rate = 24000;
    int channels = 1;
    int chunk_size = 2400;  // frames per buffer: 100 ms at 24000 Hz
    unsigned long format = SAMPLE_FORMAT_INT16;
    std::optional<int> input_device_index;  // none: the processor chooses
    double buffer_duration = 2.0;           // seconds of audio the buffer holds
};

AudioConfig get_default_audio_config();

struct AudioDevice {
    int index = 0;
    std::string name;
    int channels = 0;
    double sample_rate = 0.0;
    bool is_default = false;
    bool available = true;
};

// Raised by the constructor.
class AudioInitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioProcessor {
public:
    using ErrorCallback = std::function<void(const std::string& error)>;

    // Opens PortAudio and chooses a device; throws AudioInitError when that fails.
    explicit AudioProcessor(std::optional<AudioConfig> config = std::nullopt);
    ~AudioProcessor();

    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    std::vector<AudioDevice> get_audio_devices();
    void set_input_device(std::optional<int> device_index);

    bool start_recording();
    void stop_recording();

    // Levels and filters one block of 16-bit samples; the length never changes.
    QByteArray process_chunk(const QByteArray& chunk);
    // Linear resampling from `from_rate` to the configured rate (offered, unused here).
    QByteArray resample_audio(const QByteArray& audio_data, int from_rate);

    // Asynchronous: the wait for a chunk runs on a worker thread.
    QFuture<std::optional<QByteArray>> get_audio_chunk(double timeout = 1.0);
    QFuture<std::optional<std::string>> get_audio_chunk_base64(double timeout = 1.0);
    // Blocking, also when not recording.
    std::optional<std::string> get_audio_chunk_sync_base64(double timeout = 1.0);

    void clear_buffer();
    std::size_t get_buffer_size() const;
    ValueMap get_buffer_stats() const;
    bool is_buffer_healthy() const;

    ValueMap get_stats() const;
    void monitor_buffer_health();
    std::size_t optimize_buffer_size();
    ValueMap diagnose_audio_system();
    ValueMap log_diagnostic_info();

    void enable_debug_logging();
    void disable_debug_logging();

    // Stops the recording and closes PortAudio; may run more than once.
    void cleanup();

    void set_on_error(ErrorCallback callback);
    bool is_recording() const { return is_recording_.load(); }
    bool is_initialized() const { return pa_initialized_; }
    const AudioConfig& config() const { return config_; }
    std::optional<int> input_device_index() const { return config_.input_device_index; }
    AudioBuffer& audio_buffer() { return audio_buffer_; }

    // "Input buffer underflow, Input buffer overflow, ..." or "Unknown status: {status}".
    static std::string decode_status_flags(unsigned long status);

    // Called by PortAudio on its callback thread (public for the C trampoline).
    int on_stream_callback(const void* input, unsigned long frame_count, unsigned long status);

private:
    bool test_device(int index);
    bool validate_recording_device();
    bool validate_chunk_format(const QByteArray& chunk) const;
    std::optional<std::string> encode_chunk(const std::optional<QByteArray>& chunk);
    void report_error(const std::string& error);
    void close_stream();

    Logger& logger_;
    AudioConfig config_;
    AudioBuffer audio_buffer_;
    const PortAudioLibrary* pa_ = nullptr;  // loaded by the constructor
    bool pa_initialized_ = false;
    void* stream_ = nullptr;  // PaStream*
    std::atomic<bool> is_recording_{false};
    std::atomic<bool> debug_logging_{false};

    mutable std::mutex callback_mutex_;
    ErrorCallback on_error_;

    std::atomic<std::int64_t> chunks_recorded_{0};
    std::atomic<std::int64_t> chunks_processed_{0};
    std::atomic<std::int64_t> bytes_recorded_{0};
    std::atomic<double> recording_duration_{0.0};
    std::atomic<std::int64_t> buffer_overruns_{0};
    std::atomic<std::int64_t> audio_errors_{0};
    std::atomic<bool> first_callback_logged_{false};
    std::atomic<bool> detail_logs_done_{false};
    double initialization_time_ = 0.0;
};

}  // namespace dorvella::voice
