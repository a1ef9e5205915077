#pragma once

// The outcome of running one text through an agent, for callers that must tell an answer from
// a failure (the floating window): the answer, or why there is none in words a user
// understands.

#include <exception>
#include <string>
#include <utility>

#include "services/user_messages.h"

namespace dorvella {

struct TextOutcome {
    bool ok = false;
    std::string answer;  // when ok: the model's answer, trimmed and not empty
    std::string error;   // when not ok: one short sentence for the user
    bool cancelled = false;
    // When ok: the answer stops where the model reached its token limit, so it may end
    // mid-sentence; the user is told before it is typed.
    bool cut_off = false;

    static TextOutcome success(std::string answer, bool cut_off = false) {
        return {true, std::move(answer), {}, false, cut_off};
    }
    static TextOutcome failure(std::string error) {
        return {false, {}, std::move(error), false, false};
    }
};

// What the window shows under an answer that was cut off.
inline constexpr const char* kCutOffNotice = QT_TRANSLATE_NOOP(
    "dorvella::UserMessages", "The answer was cut off: the model reached its length limit.");

// The user's words for a failed model call: "The model could not be reached: HTTP 500 — …",
// "The model's answer could not be read", "The model did not answer in time", … Never names
// a key; the server's own text is included as the client shortened and masked it.
std::string describe_call_failure(const std::exception& error);

}  // namespace dorvella
