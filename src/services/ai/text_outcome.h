#pragma once

// The outcome of running one text through an agent, for callers that must tell an answer from
// a failure (the floating window): the answer, or why there is none in words a user
// understands.

#include <exception>
#include <string>
#include <utility>

namespace dorvella {

struct TextOutcome {
    bool ok = false;
    std::string answer;  // when ok: the model's answer, trimmed and not empty
    std::string error;   // when not ok: one short sentence for the user
    bool cancelled = false;

    static TextOutcome success(std::string answer) { return {true, std::move(answer), {}, false}; }
    static TextOutcome failure(std::string error) { return {false, {}, std::move(error), false}; }
};

// The user's words for a failed model call: "The model could not be reached: HTTP 500 — …",
// "The model's answer could not be read", "The model did not answer in time", … Never names
// a key; the server's own text is included as the client shortened and masked it.
std::string describe_call_failure(const std::exception& error);

}  // namespace dorvella
