#pragma once

// What the floating window asks of the rest of the program, as small interfaces so that the
// window is built with the real services by the composition root and with fakes in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/text_outcome.h"

namespace dorvella {

class AIServiceManager;

namespace ui {

// The AI facade: agents and text processing. process_text_outcome runs on the window's
// background-call threads (one at a time per window, but beside other callers of the facade),
// so it must be thread-safe; it answers the model's answer or why there is none, and returns
// at once when the calling thread's cancellation token is cancelled (utils/cancellation.h).
// `target_language` is the language the translation agent is asked to translate into (empty:
// the one its language pair picks for the text; other agents have none).
class AgentTextService {
public:
    virtual ~AgentTextService() = default;
    virtual TextOutcome process_text_outcome(const std::string& text, const std::string& agent_name,
                                             const std::string& target_language) = 0;
    // The same call with the answer streamed: `on_partial` is told each new piece of the answer
    // (the pieces joined are the answer), on the calling thread, and the outcome is the whole
    // answer. By default the answer is not streamed.
    virtual TextOutcome process_text_streamed(
        const std::string& text, const std::string& agent_name, const std::string& target_language,
        const std::function<void(std::string_view piece)>& on_partial) {
        (void)on_partial;
        return process_text_outcome(text, agent_name, target_language);
    }
    // The id of the model that answers now (empty when there is none).
    virtual std::string current_model() const = 0;
    // Agent keys in registry order (may be empty, may throw).
    virtual std::vector<std::string> get_available_agents() const = 0;
};

// The facade itself (not owned; must outlive the adapter).
std::unique_ptr<AgentTextService> agent_text_service(AIServiceManager& manager);

// The voice service as far as the window is concerned: dictation into the input box, one
// recording at a time, each under the number the window gives it. The window owns the handle
// and releases it. Every call is made on the main thread and returns at once; the service
// answers through the listeners, also on the main thread and never before the call that asked
// has returned: a recording that starts reports
// `started` (or `failed`), then any number of `partial`, and after `stop` its `finished`
// transcript (or `failed`); it may also fail while it records. Once `cancel` has been called
// nothing of the cancelled recording is reported any more.
class VoiceServiceHandle {
public:
    struct Listeners {
        std::function<void(std::uint64_t recording)> started;
        // The transcript so far while the recording is transcribed.
        std::function<void(std::uint64_t recording, const std::string& text)> partial;
        // The transcript of a stopped recording (possibly empty).
        std::function<void(std::uint64_t recording, const std::string& text)> finished;
        // The recording could not start, broke off or gave no transcript; a sentence for the
        // user.
        std::function<void(std::uint64_t recording, const std::string& error)> failed;
    };

    virtual ~VoiceServiceHandle() = default;
    virtual void set_listeners(Listeners listeners) = 0;
    // Starts recording `recording` (connecting on first use).
    virtual void start(std::uint64_t recording) = 0;
    // Stops the recording; its transcript follows.
    virtual void stop(std::uint64_t recording) = 0;
    // Ends the recording in progress without wanting its transcript.
    virtual void cancel() = 0;
    // The voice settings changed: the next start reads them again.
    virtual void settings_changed() = 0;
    virtual void cleanup() = 0;
};

}  // namespace ui
}  // namespace dorvella
