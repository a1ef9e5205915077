#include "ui/windows/floating_window/window_service_adapters.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/voice/voice_service.h"

namespace dorvella::ui {

namespace {

// The user's sentence for a voice error.
std::string dictation_error_text(const voice::VoiceError& error) {
    switch (error.error_type()) {
        case voice::VoiceError::Type::CONNECTION_ERROR:
            return "The speech server could not be reached: " +
                   error.details().value_or(error.message());
        case voice::VoiceError::Type::API_ERROR:
            return "The speech server reported an error: " + error.message();
        case voice::VoiceError::Type::TIMEOUT_ERROR:
            return "The speech server did not answer in time";
        case voice::VoiceError::Type::AUDIO_ERROR:
        case voice::VoiceError::Type::PERMISSION_ERROR:
        case voice::VoiceError::Type::PROCESSING_ERROR:
            return error.message();
    }
    return error.message();
}

class OwnedVoiceService final : public VoiceServiceHandle {
public:
    explicit OwnedVoiceService(std::unique_ptr<voice::VoiceService> service)
        : service_(std::move(service)) {}

    void set_listeners(Listeners listeners) override {
        service_->set_on_partial_transcription(listeners.partial);
        service_->set_on_state_change(
            [this, failed = listeners.failed](voice::VoiceState, voice::VoiceState now) {
                // A failure while recording (a start's failure is its own answer).
                if (now == voice::VoiceState::ERROR && failed && recording_) {
                    failed(last_error_text());
                }
            });
    }

    StartWaiter start() override {
        // Queued now, in order behind what was asked before (a cancel of an earlier recording
        // runs before this start, never after it).
        std::optional<std::future<bool>> initialized;
        if (stale_.exchange(false)) {
            initialized = service_->initialize();
        }
        auto started = std::make_shared<std::future<bool>>(service_->start_recording());
        auto init = std::make_shared<std::optional<std::future<bool>>>(std::move(initialized));
        return [this, started, init]() -> std::optional<std::string> {
            if (*init && !(*init)->get()) {
                (void)started->get();
                return last_error_text();
            }
            if (!service_->config().enabled) {
                (void)started->get();
                return std::string("Dictation is turned off in Settings > General");
            }
            if (!started->get()) {
                return last_error_text();
            }
            recording_ = true;
            return std::nullopt;
        };
    }

    StopWaiter stop() override {
        auto stopped =
            std::make_shared<std::future<std::optional<std::string>>>(service_->stop_recording());
        return [this, stopped]() -> Transcript {
            recording_ = false;
            const std::optional<std::string> text = stopped->get();
            if (!text) {
                if (const auto error = service_->last_error();
                    error && service_->state() == voice::VoiceState::ERROR) {
                    return {false, dictation_error_text(*error)};
                }
                return {false, "The speech server did not send the text in time"};
            }
            return {true, *text};
        };
    }

    void cancel() override {
        recording_ = false;
        // Queued behind the start it cancels; nobody waits for its transcript.
        (void)service_->stop_recording();
    }

    void settings_changed() override { stale_ = true; }

    void cleanup() override {
        if (service_) {
            service_->cleanup();
        }
    }

private:
    std::string last_error_text() const {
        const std::optional<voice::VoiceError> error = service_->last_error();
        return error ? dictation_error_text(*error) : std::string("Dictation could not start");
    }

    std::unique_ptr<voice::VoiceService> service_;
    std::atomic<bool> stale_{true};  // the settings are read at the first start
    std::atomic<bool> recording_{false};
};

}  // namespace

std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service) {
    return std::make_unique<OwnedVoiceService>(std::move(service));
}

}  // namespace dorvella::ui
