#pragma once

// An agent: a chat model with standing instructions. Running it sends the instructions as the
// system message (when a default system message is wanted) and the user's text after it.

#include <string>

#include "services/ai/llm/chat_model.h"

namespace dorvella::llm {

struct AgentOptions {
    std::string name{};
    ChatModelPtr model{};
    std::string instructions{};
    std::string role = "assistant";
    std::string system_message_role = "system";
    bool create_default_system_message = true;
    std::string user_message_role = "user";
    // Sent with every run.
    ChatParameters parameters{};
};

class Agent {
public:
    // Throws std::invalid_argument without a model.
    explicit Agent(AgentOptions options);

    // The messages one run sends for `text`.
    ChatMessages build_messages(const std::string& text) const;

    // Runs the text through the model. Throws ChatClientError on failure.
    ChatResponse run(const std::string& text) const;
    // The same, with the answer streamed to `on_partial` piece by piece (see ChatModel::stream).
    ChatResponse run_stream(const std::string& text, const PartialAnswer& on_partial) const;

    const std::string& name() const { return options_.name; }
    const ChatModelPtr& model() const { return options_.model; }
    const std::string& instructions() const { return options_.instructions; }
    const AgentOptions& options() const { return options_; }

private:
    AgentOptions options_;
};

}  // namespace dorvella::llm
