#include "services/voice/audio_processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "services/voice/crypto_utils.h"
#include "services/voice/portaudio_library.h"
#include "utils/logging.h"

namespace dorvella::voice {

namespace {

constexpr int kOpenAttempts = 3;
constexpr int kTestFramesPerBuffer = 512;
constexpr float kTargetPeak = 22936.9F;  // 70 % of full scale (0.7 x 32767)
// Limits how far quiet blocks are raised, so that near silence is not blown up to the target peak.
constexpr float kMaxGain = 2.0F;
// The closer to 1, the lower the cutoff: 0.95 at 24000 Hz puts it near 200 Hz.
constexpr float kHighPassAlpha = 0.95F;

double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Bridges PortAudio's C interface to the object: user_data is the `this` pointer given to
// open_stream, so the processor must stay alive until the stream is closed.
int stream_callback(const void* input, void* /*output*/, unsigned long frame_count,
                    const PaStreamCallbackTimeInfo* /*time_info*/,
                    PaStreamCallbackFlags status_flags, void* user_data) {
    return static_cast<AudioProcessor*>(user_data)->on_stream_callback(input, frame_count,
                                                                       status_flags);
}

// Only called once the library is loaded.
std::string pa_error_text(PaError error) {
    return portaudio_library().get_error_text(error);
}

std::string format_percent(double ratio) {
    return fmt::format("{:.1f}%", ratio * 100.0);
}

// Peak levelling and the DC-blocking high-pass filter, in 32-bit floating point, for one block.
void level_and_filter(std::vector<float>& samples) {
    float peak = 0.0F;
    for (const float s : samples) {
        peak = std::max(peak, std::fabs(s));
    }
    // A silent block is skipped, which avoids dividing by zero. Loud blocks are lowered and quiet
    // ones raised: a peak of 32767 gives a gain of 0.7, while a peak of 10000 would need 2.29 and
    // is held at 2.0, ending at 20000.
    if (peak > 0.0F) {
        const float gain = std::min(kTargetPeak / peak, kMaxGain);
        for (float& s : samples) {
            s *= gain;
        }
    }
    // Each output is 0.95 times the previous output plus the change of the input, so a constant
    // level fades out: an input of 1000, 1000, 1000 becomes 1000, 950, 902.5. The first sample
    // seeds both values and passes unchanged.
    if (samples.size() > 1) {
        float previous_in = samples[0];
        float previous_out = samples[0];
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const float in = samples[i];
            previous_out = kHighPassAlpha * (previous_out + in - previous_in);
            previous_in = in;
            samples[i] = previous_out;
        }
    }
}

std::int16_t to_int16(float value) {
    // The filter can overshoot the levelled peak when the signal swings from one extreme to the
    // other, and converting a float outside the 16-bit range is undefined behaviour, so the value
    // is clamped first.
    const float clipped = std::clamp(value, -32768.0F, 32767.0F);
    return static_cast<std::int16_t>(clipped);  // truncation toward zero
}

}  // namespace

AudioConfig get_default_audio_config() {
    return AudioConfig{};
}

AudioProcessor::AudioProcessor(std::optional<AudioConfig> config)
    : logger_(setup_logger("audio_processor")),
      config_(config.value_or(get_default_audio_config())),
      audio_buffer_(static_cast<std::size_t>(config_.buffer_duration * config_.sample_rate /
                                             std::max(1, config_.chunk_size)),
                    100.0, config_.sample_rate),
      initialization_time_(epoch_seconds()) {
    config_.format = paInt16;
    try {
        pa_ = &portaudio_library();
    } catch (const std::exception& e) {
        const std::string text = std::string("Failed to initialize PortAudio: ") + e.what();
        logger_.error(text);
        throw AudioInitError(text);
    }
    const PaError init = pa_->initialize();
    if (init != paNoError) {
        const std::string text = "Failed to initialize PortAudio: " + pa_error_text(init);
        logger_.error(text);
        throw AudioInitError(text);
    }
    pa_initialized_ = true;
    logger_.info(fmt::format("Detected {} audio devices", std::max(0, pa_->get_device_count())));

    const std::vector<AudioDevice> devices = get_audio_devices();
    if (devices.empty()) {
        const std::string text = "No available audio input devices found";
        logger_.error(fmt::format("Audio device validation failed: {}", text));
        pa_->terminate();
        pa_initialized_ = false;
        throw AudioInitError(text);
    }
    logger_.info(fmt::format("Found {} available input devices", devices.size()));
    if (!config_.input_device_index) {
        config_.input_device_index = devices.front().index;
        logger_.info(fmt::format("Using first available device: {}", devices.front().name));
    }
}

AudioProcessor::~AudioProcessor() {
    cleanup();
}

// Finds out whether a device works by opening a mono 16-bit stream at the configured sample rate
// and closing it at once. The stream is not started and has no callback, so no audio is read.
// False also covers an uninitialised library and an unknown index.
bool AudioProcessor::test_device(int index) {
    if (!pa_initialized_) {
        return false;
    }
    const PaDeviceInfo* info = pa_->get_device_info(index);
    if (info == nullptr) {
        return false;
    }
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = info->defaultLowInputLatency;
    PaStream* stream = nullptr;
    const PaError error = pa_->open_stream(&stream, &params, nullptr, config_.sample_rate,
                                           kTestFramesPerBuffer, paClipOff, nullptr, nullptr);
    if (error != paNoError) {
        return false;
    }
    pa_->close_stream(stream);
    return true;
}

// Lists the input devices that pass test_device, in index order. A device that fails is logged and
// left out, and an exception about one device does not end the search. If the enumeration itself
// fails, the list gathered so far is returned, so an empty result can mean an error as well as no
// device.
std::vector<AudioDevice> AudioProcessor::get_audio_devices() {
    std::vector<AudioDevice> devices;
    try {
        if (!pa_initialized_) {
            throw std::runtime_error("PortAudio is not initialized");
        }
        const int count = pa_->get_device_count();
        // PortAudio reports a failed count as a negative error code, which is why the count itself
        // is turned into the error text.
        if (count < 0) {
            throw std::runtime_error(pa_error_text(count));
        }
        const PaDeviceIndex default_input = pa_->get_default_input_device();
        for (int i = 0; i < count; ++i) {
            try {
                const PaDeviceInfo* info = pa_->get_device_info(i);
                if (info == nullptr) {
                    throw std::runtime_error("no device information");
                }
                // Devices without input channels can only play sound, so they are passed over
                // without a warning.
                if (info->maxInputChannels <= 0) {
                    continue;
                }
                const std::string name = info->name != nullptr ? info->name : "";
                if (test_device(i)) {
                    devices.push_back(AudioDevice{i, name, info->maxInputChannels,
                                                  info->defaultSampleRate, i == default_input,
                                                  true});
                    logger_.debug(fmt::format("Device available: {}", name));
                } else {
                    logger_.warning(fmt::format("Device not available: {}", name));
                }
            } catch (const std::exception& device_error) {
                logger_.warning(
                    fmt::format("Error checking device {}: {}", i, device_error.what()));
            }
        }
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to get audio devices: {}", e.what()));
    }
    return devices;
}

// Returns false only when no device index is set. A device that fails its test is replaced by the
// first one that opens, which changes the configuration for later recordings too; if none opens,
// the configured one is kept and the real attempt in start_recording decides.
bool AudioProcessor::validate_recording_device() {
    if (!config_.input_device_index) {
        logger_.error("Input device not specified");
        return false;
    }
    const int index = *config_.input_device_index;
    try {
        logger_.info(fmt::format("Validating device {}", index));
        if (test_device(index)) {
            logger_.info(fmt::format("Device {} test passed", index));
            return true;
        }
        logger_.warning(fmt::format("Device {} test failed, but will still try to use", index));
        const std::vector<AudioDevice> devices = get_audio_devices();
        if (!devices.empty()) {
            config_.input_device_index = devices.front().index;
            logger_.info(fmt::format("Found better alternative device: {}", devices.front().name));
            return true;
        }
        logger_.warning(fmt::format("Will force try to use device {}", index));
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Recording device validation failed: {}", e.what()));
        logger_.warning("Validation failed, but will try to continue");
        return true;
    }
}

void AudioProcessor::close_stream() {
    if (stream_ != nullptr) {
        auto* stream = static_cast<PaStream*>(stream_);
        // The member is cleared before the handle is closed, so a repeated call finds nothing to
        // close.
        stream_ = nullptr;
        pa_->close_stream(stream);
    }
}

bool AudioProcessor::start_recording() {
    if (is_recording_) {
        logger_.warning("Already recording");
        return false;
    }
    if (!pa_initialized_) {
        logger_.error("PortAudio is not initialized");
        return false;
    }
    try {
        if (!validate_recording_device()) {
            return false;
        }
        const int device = *config_.input_device_index;
        logger_.info(fmt::format("Start recording, using device: {}", device));

        const PaDeviceInfo* info = pa_->get_device_info(device);
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = config_.channels;
        params.sampleFormat = paInt16;
        params.suggestedLatency = info != nullptr ? info->defaultLowInputLatency : 0.05;
        std::string last_error;
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            logger_.info(
                fmt::format("Trying to open audio stream (attempt {}/{})", attempt, kOpenAttempts));
            PaStream* stream = nullptr;
            const PaError error = pa_->open_stream(&stream, &params, nullptr, config_.sample_rate,
                                                   static_cast<unsigned long>(config_.chunk_size),
                                                   paClipOff, &stream_callback, this);
            if (error == paNoError) {
                stream_ = stream;
                break;
            }
            last_error = pa_error_text(error);
            logger_.error(
                fmt::format("Audio stream creation failed (attempt {}): {}", attempt, last_error));
            if (stream != nullptr) {
                pa_->close_stream(stream);
            }
            if (attempt < kOpenAttempts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        if (stream_ == nullptr) {
            return false;
        }
        logger_.info("Audio stream created successfully");

        try {
            is_recording_ = true;
            audio_buffer_.start_recording();
            chunks_recorded_ = 0;
            chunks_processed_ = 0;
            bytes_recorded_ = 0;
            recording_duration_ = 0.0;
            buffer_overruns_ = 0;
            audio_errors_ = 0;
            first_callback_logged_ = false;
            detail_logs_done_ = false;
            auto* stream = static_cast<PaStream*>(stream_);
            const PaError start = pa_->start_stream(stream);
            if (start != paNoError || pa_->is_stream_active(stream) != 1) {
                throw std::runtime_error(start != paNoError
                                             ? "Audio stream start failed: " + pa_error_text(start)
                                             : std::string("Audio stream start failed"));
            }
            logger_.info("Audio recording started");
            logger_.info(fmt::format("Stream active: {}, stream stopped: {}",
                                     pa_->is_stream_active(stream) == 1,
                                     pa_->is_stream_stopped(stream) == 1));
            logger_.info(fmt::format("Buffer recording: {}, buffer size: {}",
                                     audio_buffer_.recording(), audio_buffer_.size()));
            return true;
        } catch (const std::exception& start_error) {
            logger_.error(fmt::format("Failed to start audio stream: {}", start_error.what()));
            is_recording_ = false;
            audio_buffer_.stop_recording();
            close_stream();
            return false;
        }
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to start recording: {}", e.what()));
        is_recording_ = false;
        return false;
    }
}

void AudioProcessor::stop_recording() {
    if (!is_recording_) {
        logger_.warning("Not currently recording");
        return;
    }
    try {
        is_recording_ = false;
        audio_buffer_.stop_recording();
        if (stream_ != nullptr) {
            auto* stream = static_cast<PaStream*>(stream_);
            const PaError stop = pa_->stop_stream(stream);
            close_stream();
            if (stop != paNoError && stop != paStreamIsStopped) {
                throw std::runtime_error(pa_error_text(stop));
            }
        }
        logger_.info("Audio recording stopped");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to stop recording: {}", e.what()));
    }
}

// Joins the names of the set bits with commas: paInputOverflow together with paPrimingOutput gives
// "Input buffer overflow, Output priming". A value with none of the known bits is shown as a
// number.
std::string AudioProcessor::decode_status_flags(unsigned long status) {
    static constexpr std::pair<unsigned long, const char*> kFlags[] = {
        {paInputUnderflow, "Input buffer underflow"},
        {paInputOverflow, "Input buffer overflow"},
        {paOutputUnderflow, "Output buffer underflow"},
        {paOutputOverflow, "Output buffer overflow"},
        {paPrimingOutput, "Output priming"},
    };
    std::string text;
    for (const auto& [flag, name] : kFlags) {
        if ((status & flag) != 0) {
            if (!text.empty()) {
                text += ", ";
            }
            text += name;
        }
    }
    return text.empty() ? fmt::format("Unknown status: {}", status) : text;
}

int AudioProcessor::on_stream_callback(const void* input, unsigned long frame_count,
                                       unsigned long status) {
    try {
        if (chunks_recorded_ == 0) {
            logger_.info("First audio callback triggered");
        }
        if (status != 0) {
            logger_.warning("Audio stream status warning: " + decode_status_flags(status));
            ++audio_errors_;
        }
        if (!is_recording_) {
            return paComplete;
        }
        if (input == nullptr) {
            logger_.warning("Received empty audio data");
            return paContinue;
        }
        if (frame_count == 0) {
            logger_.warning("Received zero-length audio data");
            return paContinue;
        }
        const auto byte_count =
            static_cast<qsizetype>(frame_count) * std::max(1, config_.channels) * 2;
        if (chunks_recorded_ < 5) {
            logger_.info(
                fmt::format("Received audio data: {} bytes, frames: {}", byte_count, frame_count));
        } else if (!detail_logs_done_.exchange(true)) {
            logger_.info("Audio data reception normal, stopping detailed logs");
        }
        try {
            const QByteArray processed =
                process_chunk(QByteArray(static_cast<const char*>(input), byte_count));
            if (!processed.isEmpty()) {
                audio_buffer_.put(processed);
                const std::int64_t recorded = ++chunks_recorded_;
                bytes_recorded_ += byte_count;
                const double duration = static_cast<double>(recorded) * config_.chunk_size /
                                        std::max(1, config_.sample_rate);
                recording_duration_ = duration;
                if (recorded % 100 == 0) {
                    logger_.debug(fmt::format("Recorded {} audio chunks, duration: {:.1f}s",
                                              recorded, duration));
                }
            } else {
                logger_.warning("Audio processing returned empty data");
            }
        } catch (const std::exception& process_error) {
            logger_.error(fmt::format("Audio data processing failed: {}", process_error.what()));
            ++audio_errors_;
            return paContinue;
        }
        return paContinue;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Audio callback critical error: {}", e.what()));
        ++audio_errors_;
        return paAbort;
    } catch (...) {
        ++audio_errors_;
        return paAbort;
    }
}

// Converts the samples to floats, levels and filters them, and converts them back, so the result
// has the length of the input. When this fails, for instance on an odd number of bytes, the error
// is counted and the unprocessed chunk is returned, so the audio is kept.
QByteArray AudioProcessor::process_chunk(const QByteArray& chunk) {
    if (chunk.isEmpty()) {
        logger_.debug("Received empty audio chunk");
        return {};
    }
    try {
        if (chunk.size() % 2 != 0) {
            throw std::invalid_argument(
                fmt::format("buffer size {} is not a multiple of the sample size 2", chunk.size()));
        }
        const qsizetype count = chunk.size() / 2;
        std::vector<float> samples(static_cast<std::size_t>(count));
        for (qsizetype i = 0; i < count; ++i) {
            std::int16_t sample = 0;
            // A byte array gives no promise of 16-bit alignment, so samples are copied with memcpy
            // instead of being read through a cast pointer.
            std::memcpy(&sample, chunk.constData() + i * 2, 2);
            samples[static_cast<std::size_t>(i)] = static_cast<float>(sample);
        }
        try {
            level_and_filter(samples);
        } catch (const std::exception& e) {
            logger_.error(fmt::format("Audio processing failed: {}", e.what()));
        }
        QByteArray out(chunk.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            const std::int16_t sample = to_int16(samples[static_cast<std::size_t>(i)]);
            std::memcpy(out.data() + i * 2, &sample, 2);
        }
        const std::int64_t processed = ++chunks_processed_;
        if (processed % 50 == 0) {
            logger_.debug(fmt::format("Processed {} audio chunks", processed));
        }
        return out;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Audio chunk processing failed: {}", e.what()));
        ++audio_errors_;
        return chunk;
    }
}

// Accepts chunks of at least 100 ms in mono at 24000 Hz. A full chunk of the buffer just meets
// this: 4800 bytes are 2400 samples, or 100.0 ms.
bool AudioProcessor::validate_chunk_format(const QByteArray& chunk) const {
    if (chunk.isEmpty()) {
        logger_.warning("Audio chunk is empty");
        return false;
    }
    const double duration_ms =
        static_cast<double>(chunk.size() / 2) / std::max(1, config_.sample_rate) * 1000.0;
    if (duration_ms < 100.0) {
        logger_.debug(
            fmt::format("Audio chunk duration: {:.1f}ms (requires >=100ms)", duration_ms));
        return false;
    }
    if (config_.sample_rate != 24000) {
        logger_.warning(fmt::format("Sample rate does not meet requirements: {} != 24000",
                                    config_.sample_rate));
        return false;
    }
    if (config_.channels != 1) {
        logger_.warning(
            fmt::format("Channel count does not meet requirements: {} != 1", config_.channels));
        return false;
    }
    return true;
}

// Turns a chunk into base64 text. Nothing comes back for a missing chunk, a rejected format or a
// failed encoding, so an empty result does not prove that the buffer was empty. The shorter chunk
// queued by a stop falls under the 100 ms limit and is rejected here.
std::optional<std::string> AudioProcessor::encode_chunk(const std::optional<QByteArray>& chunk) {
    if (!chunk) {
        return std::nullopt;
    }
    if (!validate_chunk_format(*chunk)) {
        logger_.warning("Audio format validation failed");
        return std::nullopt;
    }
    std::string text = CryptoUtils::encode_base64(*chunk);
    if (text.empty()) {
        logger_.error("Base64 encoding failed");
        return std::nullopt;
    }
    logger_.debug(fmt::format("Generated base64 audio chunk, length: {}", text.size()));
    return text;
}

// Blocks the calling thread for up to the timeout. Unlike the asynchronous getters it does not
// check the recording flag, so it can still read chunks left in the queue after a stop.
std::optional<std::string> AudioProcessor::get_audio_chunk_sync_base64(double timeout) {
    try {
        return encode_chunk(audio_buffer_.get(timeout));
    } catch (const std::exception& e) {
        logger_.error(fmt::format("Failed to synchronously get base64 audio chunk: {}", e.what()));
        return std::nullopt;
    }
}

ValueMap AudioProcessor::get_stats() const {
    // One snapshot supplies the buffer's figures, so they agree with each other; the health flag
    // is computed in a later call and may already reflect a newer state.
    const ValueMap buffer = audio_buffer_.get_stats();
    auto buffer_value = [&](std::string_view key) {
        const Value* value = buffer.find(key);
        return value != nullptr ? *value : Value();
    };
    return ValueMap{
        {"chunks_recorded", static_cast<long long>(chunks_recorded_.load())},
        {"chunks_processed", static_cast<long long>(chunks_processed_.load())},
        {"bytes_recorded", static_cast<long long>(bytes_recorded_.load())},
        {"recording_duration", recording_duration_.load()},
        {"buffer_overruns", buffer_value("overruns")},
        {"audio_errors", static_cast<long long>(audio_errors_.load())},
        {"initialization_time", initialization_time_},
        {"buffer_size", buffer_value("size")},
        {"is_recording", is_recording_.load()},
        {"buffer_utilization", buffer_value("utilization")},
        {"buffer_total_put", buffer_value("total_put")},
        {"buffer_total_get", buffer_value("total_get")},
        {"buffer_healthy", audio_buffer_.is_healthy()},
    };
}

void AudioProcessor::monitor_buffer_health() {
    if (audio_buffer_.is_healthy()) {
        return;
    }
    const ValueMap stats = audio_buffer_.get_stats();
    const double utilization = stats.find("utilization")->to_number().value_or(0.0);
    const std::int64_t overruns = audio_buffer_.overruns();
    const std::int64_t total_put = audio_buffer_.total_put();
    logger_.warning(fmt::format("Audio buffer health abnormal: utilization={}, overruns={}",
                                format_percent(utilization), overruns));
    const double rate = total_put > 0 ? static_cast<double>(overruns) / total_put : 0.0;
    // Separates the two causes of poor health: a queue that is merely over 90 % full gets the
    // first warning alone, while lost chunks add this one.
    if (rate > 0.1) {
        logger_.warning(fmt::format(
            "Buffer overrun rate too high: {:.3f}, suggest increasing buffer size", rate));
    }
}

// Collects the state of the library, the stream, the buffer and the devices. It opens each input
// device for a test, so it is not a cheap query. An exception ends the collection, but the report
// still carries the keys gathered before it, and "timestamp" and "errors" are present in either
// case.
ValueMap AudioProcessor::diagnose_audio_system() {
    ValueMap report;
    ValueList errors;
    report.insert_or_assign("timestamp", epoch_seconds());
    try {
        report.insert_or_assign("portaudio_initialized", pa_initialized_);
        report.insert_or_assign("recording_active", is_recording_.load());
        auto* stream = static_cast<PaStream*>(stream_);
        report.insert_or_assign("stream_active",
                                stream != nullptr && pa_->is_stream_active(stream) == 1);
        report.insert_or_assign("buffer_healthy", audio_buffer_.is_healthy());
        report.insert_or_assign("device_count",
                                pa_initialized_ ? std::max(0, pa_->get_device_count()) : 0);
        ValueList devices;
        if (pa_initialized_) {
            for (const AudioDevice& device : get_audio_devices()) {
                devices.emplace_back(ValueMap{{"index", device.index},
                                              {"name", device.name},
                                              {"channels", device.channels},
                                              {"sample_rate", device.sample_rate},
                                              {"is_default", device.is_default},
                                              {"available", device.available}});
            }
        }
        report.insert_or_assign("available_devices", std::move(devices));
        report.insert_or_assign("current_device", config_.input_device_index
                                                      ? Value(*config_.input_device_index)
                                                      : Value());
        if (config_.input_device_index) {
            report.insert_or_assign("current_device_available",
                                    test_device(*config_.input_device_index));
        }
        report.insert_or_assign("stats", get_stats());
        const std::int64_t recorded = chunks_recorded_;
        // The error rate needs at least one recorded block as its divisor; before that the key is
        // absent.
        if (recorded > 0) {
            const double error_rate = static_cast<double>(audio_errors_) / recorded;
            report.insert_or_assign("error_rate", error_rate);
            if (error_rate > 0.1) {
                errors.emplace_back(
                    fmt::format("Audio error rate too high: {}", format_percent(error_rate)));
            }
        }
        const std::int64_t overruns = audio_buffer_.overruns();
        if (overruns > 0) {
            errors.emplace_back(fmt::format("Buffer overruns: {} times", overruns));
        }
    } catch (const std::exception& e) {
        errors.emplace_back(fmt::format("Diagnosis process error: {}", e.what()));
    }
    report.insert_or_assign("errors", std::move(errors));
    return report;
}

ValueMap AudioProcessor::log_diagnostic_info() {
    ValueMap report = diagnose_audio_system();
    // A key missing from the report, as after a diagnosis that broke off, reads as false.
    auto flag = [&](std::string_view key) {
        const Value* value = report.find(key);
        return value != nullptr && value->to_bool();
    };
    logger_.info("Audio system diagnostic report:");
    logger_.info(std::string("  PortAudio initialized: ") +
                 (flag("portaudio_initialized") ? "yes" : "no"));
    logger_.info(std::string("  Recording status: ") +
                 (flag("recording_active") ? "Active" : "Stopped"));
    logger_.info(std::string("  Audio stream status: ") +
                 (flag("stream_active") ? "Active" : "Stopped"));
    logger_.info(std::string("  Buffer health: ") +
                 (flag("buffer_healthy") ? "HEALTHY" : "WARNING"));
    const Value* count = report.find("device_count");
    logger_.info("  Device count: " + (count != nullptr ? to_display_string(*count) : "0"));
    const Value* device = report.find("current_device");
    logger_.info("  Current device: " +
                 (device != nullptr && !device->is_null() ? to_display_string(*device) : "None"));
    const Value* errors = report.find("errors");
    if (errors != nullptr && errors->as_list() != nullptr && !errors->as_list()->empty()) {
        logger_.warning("Issues found:");
        for (const Value& error : *errors->as_list()) {
            logger_.warning("  - " + to_display_string(error));
        }
    }
    return report;
}

// Can be called more than once: the destructor calls it again, and by then the stream pointer and
// the initialised flag are cleared, so nothing is closed or terminated twice.
void AudioProcessor::cleanup() {
    logger_.info("Cleaning up audio processor resources...");
    logger_.info(
        fmt::format("Final statistics: recorded={} chunks, processed={} chunks, errors={} "
                    "times",
                    chunks_recorded_.load(), chunks_processed_.load(), audio_errors_.load()));
    if (is_recording_) {
        stop_recording();
    }
    // Covers a stream left open without an active recording. It has to come before the
    // termination, after which the handle is no longer valid.
    close_stream();
    if (pa_initialized_) {
        const PaError error = pa_->terminate();
        pa_initialized_ = false;
        if (error != paNoError) {
            logger_.error(fmt::format("Failed to terminate PortAudio: {}", pa_error_text(error)));
        }
    }
    // Chunks that nobody has read are dropped, so a reader has to fetch the end of a recording
    // before cleanup.
    audio_buffer_.clear();
    logger_.info("Audio processor resource cleanup completed");
}

}  // namespace dorvella::voice
