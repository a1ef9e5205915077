#pragma once

// Microphone capture over PortAudio: 16-bit signed PCM, mono, 24000 Hz, delivered as chunks of
// exactly 100 ms (4800 bytes).
//
// Construction opens PortAudio (the first processor of the process loads the library: the
// program does not map it before a recording) and chooses an input device, and throws when
// PortAudio cannot be loaded or opened or no input device passes a test open. `start_recording`
// opens an input stream whose callback (on PortAudio's own thread) levels and filters every block
// and puts it into the bounded AudioBuffer; the consumer takes chunks from the buffer, or
// Base64-encoded and checked with `get_audio_chunk_sync_base64`. Every operation other than
// construction logs its failures and returns a neutral value.
//
// Threads: the controlling thread starts and stops the recording and takes the chunks; the
// callback thread reads the recording flag and writes the statistics, both atomic; the buffer
// has its own lock.

#include <QByteArray>

#include <atomic>
#include <cstdint>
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
    // Opens PortAudio and chooses a device; throws AudioInitError when that fails.
    explicit AudioProcessor(std::optional<AudioConfig> config = std::nullopt);
    ~AudioProcessor();

    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    std::vector<AudioDevice> get_audio_devices();

    bool start_recording();
    void stop_recording();

    // Levels and filters one block of 16-bit samples; the length never changes.
    QByteArray process_chunk(const QByteArray& chunk);

    // The next chunk as Base64 text when it is a whole 100 ms of 24 kHz mono audio (a shorter
    // or other chunk is taken and dropped); waits at most `timeout` seconds, also when not
    // recording (0: takes only what is there).
    std::optional<std::string> get_audio_chunk_sync_base64(double timeout = 1.0);

    ValueMap get_stats() const;
    void monitor_buffer_health();
    ValueMap diagnose_audio_system();
    ValueMap log_diagnostic_info();

    // Stops the recording and closes PortAudio; may run more than once.
    void cleanup();

    bool is_recording() const { return is_recording_.load(); }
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
    void close_stream();

    Logger& logger_;
    AudioConfig config_;
    AudioBuffer audio_buffer_;
    const PortAudioLibrary* pa_ = nullptr;  // loaded by the constructor
    bool pa_initialized_ = false;
    void* stream_ = nullptr;  // PaStream*
    std::atomic<bool> is_recording_{false};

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
