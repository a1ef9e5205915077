#include "ui/windows/floating_window/window_service_adapters.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/voice/voice_service.h"
#include "utils/cancellation.h"

namespace dorvella::ui {

namespace {

// The voice service on its own thread. Its signals arrive queued on the main thread, where
// everything of a recording that was cancelled meanwhile is dropped: the recording's token is
// checked at delivery, so a report already on its way when the user cancelled never arrives.
class OwnedVoiceService final : public VoiceServiceHandle {
public:
    explicit OwnedVoiceService(std::unique_ptr<voice::VoiceService> service)
        : service_(std::move(service)) {
        using voice::VoiceService;
        QObject::connect(service_.get(), &VoiceService::recording_started, &receiver_,
                         [this](quint64 id) {
                             if (current(id) && listeners_.started) {
                                 listeners_.started(id);
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::partial_text, &receiver_,
                         [this](quint64 id, const QString& text) {
                             if (current(id) && listeners_.partial) {
                                 listeners_.partial(id, text.toStdString());
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::final_text, &receiver_,
                         [this](quint64 id, const QString& text) {
                             if (current(id) && listeners_.finished) {
                                 listeners_.finished(id, text.toStdString());
                             }
                         });
        QObject::connect(service_.get(), &VoiceService::recording_failed, &receiver_,
                         [this](quint64 id, const QString& error) {
                             if (current(id) && listeners_.failed) {
                                 listeners_.failed(id, error.toStdString());
                             }
                         });
    }

    void set_listeners(Listeners listeners) override { listeners_ = std::move(listeners); }

    void start(std::uint64_t recording) override {
        token_.cancel();  // an earlier recording is over
        token_ = CancellationToken();
        recording_ = recording;
        service_->start_recording(recording, token_);
    }

    void stop(std::uint64_t recording) override { service_->stop_recording(recording); }

    void cancel() override {
        token_.cancel();
        service_->cancel_recording(recording_);
    }

    void settings_changed() override { service_->settings_changed(); }

    void cleanup() override {
        token_.cancel();
        service_->cleanup();
    }

private:
    bool current(quint64 id) const { return id == recording_ && !token_.is_cancelled(); }

    std::unique_ptr<voice::VoiceService> service_;
    QObject receiver_;  // on the main thread: the signals are delivered there
    Listeners listeners_;
    CancellationToken token_;
    std::uint64_t recording_ = 0;
};

}  // namespace

std::unique_ptr<VoiceServiceHandle> voice_service_handle(
    std::unique_ptr<voice::VoiceService> service) {
    return std::make_unique<OwnedVoiceService>(std::move(service));
}

}  // namespace dorvella::ui
