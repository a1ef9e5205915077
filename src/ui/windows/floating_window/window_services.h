#pragma once

// What the floating window asks of the rest of the program, as small interfaces so that the
// window is built with the real services by the composition root and with fakes in tests.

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
class AgentTextService {
public:
    virtual ~AgentTextService() = default;
    virtual TextOutcome process_text_outcome(const std::string& text,
                                             const std::string& agent_name) = 0;
    // The same call with the answer streamed: `on_partial` is told each new piece of the answer
    // (the pieces joined are the answer), on the calling thread, and the outcome is the whole
    // answer. By default the answer is not streamed.
    virtual TextOutcome process_text_streamed(
        const std::string& text, const std::string& agent_name,
        const std::function<void(std::string_view piece)>& on_partial) {
        (void)on_partial;
        return process_text_outcome(text, agent_name);
    }
    // The id of the model that answers now (empty when there is none).
    virtual std::string current_model() const = 0;
    // Agent keys in registry order (may be empty, may throw).
    virtual std::vector<std::string> get_available_agents() const = 0;
};

// The facade itself (not owned; must outlive the adapter).
std::unique_ptr<AgentTextService> agent_text_service(AIServiceManager& manager);

// The voice service as far as the window is concerned: dictation into the input box. The
// window owns it and releases it. start, stop and cancel are called on the main thread, in the
// order the user asked for them, and return at once: the service runs them in that order on
// its own thread. start and stop give a waiter, which blocks until the service is done and is
// called on one of the window's background-call threads. The listeners are called on the
// service's own thread.
class VoiceServiceHandle {
public:
    struct Listeners {
        // The transcript so far while the recording is transcribed.
        std::function<void(const std::string& text)> partial;
        // The service failed during a recording; a sentence for the user.
        std::function<void(const std::string& error)> failed;
    };
    // The transcript, or why there is none (a sentence for the user).
    struct Transcript {
        bool ok = false;
        std::string text;
    };
    // Nothing once recording, or why it could not start.
    using StartWaiter = std::function<std::optional<std::string>()>;
    using StopWaiter = std::function<Transcript()>;

    virtual ~VoiceServiceHandle() = default;
    virtual void set_listeners(Listeners listeners) = 0;
    // Starts a recording (connecting on first use).
    virtual StartWaiter start() = 0;
    // Stops the recording; the waiter gives its transcript.
    virtual StopWaiter stop() = 0;
    // Ends a recording without wanting its transcript.
    virtual void cancel() = 0;
    // The voice settings changed: the next start reads them again.
    virtual void settings_changed() = 0;
    virtual void cleanup() = 0;
};

}  // namespace ui
}  // namespace dorvella
