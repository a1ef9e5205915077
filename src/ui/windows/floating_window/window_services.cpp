/*
 * Adapts AIServiceManager to the window's AgentTextService interface, so each call goes straight
 * to the manager on the calling thread, with no state, locking or error handling added here.
 */
#include "ui/windows/floating_window/window_services.h"

#include "services/ai/ai_service_manager.h"

namespace dorvella::ui {

namespace {

class FacadeAgentTextService final : public AgentTextService {
public:
    explicit FacadeAgentTextService(AIServiceManager& manager) : manager_(manager) {}
    TextOutcome process_text_outcome(const std::string& text, const std::string& agent_name,
                                     const std::string& target_language) override {
        // The manager takes the partial callback before the target language, the reverse of this
        // interface's order; the empty braces pass no callback, so nothing is streamed.
        return manager_.process_text_outcome(text, agent_name, {}, target_language);
    }
    TextOutcome process_text_streamed(
        const std::string& text, const std::string& agent_name, const std::string& target_language,
        const std::function<void(std::string_view)>& on_partial) override {
        return manager_.process_text_outcome(text, agent_name, on_partial, target_language);
    }
    // The manager's optional becomes an empty string when it holds no model, which is how the
    // interface says there is none.
    std::string current_model() const override { return manager_.current_model().value_or(""); }
    std::vector<std::string> get_available_agents() const override {
        return manager_.get_available_agents();
    }

private:
    AIServiceManager& manager_;
};

}  // namespace

std::unique_ptr<AgentTextService> agent_text_service(AIServiceManager& manager) {
    return std::make_unique<FacadeAgentTextService>(manager);
}

}  // namespace dorvella::ui
