#include "services/ai/text_outcome.h"

#include "services/ai/llm/chat_types.h"
#include "services/user_messages.h"

namespace dorvella {

std::string describe_call_failure(const std::exception& error) {
    const auto* chat = dynamic_cast<const llm::ChatClientError*>(&error);
    if (chat == nullptr) {
        return std::string("The model call failed: ") + error.what();
    }
    switch (chat->kind()) {
        case llm::ChatErrorKind::HttpStatus: {
            std::string text =
                "The model could not be reached: HTTP " + std::to_string(chat->http_status());
            if (!chat->server_message().empty()) {
                text += " \u2014 " + chat->server_message();
            }
            return text;
        }
        case llm::ChatErrorKind::InvalidResponse:
            return QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                     "The model's answer could not be read");
        case llm::ChatErrorKind::Timeout:
            return QT_TRANSLATE_NOOP("dorvella::UserMessages", "The model did not answer in time");
        case llm::ChatErrorKind::StreamError:
            return "The model broke off its answer: " + chat->server_message();
        case llm::ChatErrorKind::ContentFiltered:
            return QT_TRANSLATE_NOOP("dorvella::UserMessages",
                                     "The provider's content filter withheld the answer");
        case llm::ChatErrorKind::Cancelled:
            return QT_TRANSLATE_NOOP("dorvella::UserMessages", "Cancelled");
        case llm::ChatErrorKind::InvalidRequest:
            return std::string("The model is not set up correctly: ") + chat->what();
        case llm::ChatErrorKind::Transport:
            break;
    }
    return std::string("The model could not be reached: ") + chat->what();
}

}  // namespace dorvella
