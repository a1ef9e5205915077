/*
 * Composes the message, code and details map of each specific AI error from its constructor
 * arguments, then keeps the arguments as typed fields. The two helpers treat optional arguments
 * differently: one puts them in the details, the other adds them to the message only when there is
 * text to show. Each specific constructor passes its finished parts up through its category class
 * to AIException, which stores them.
 */
#include "core/exceptions/ai_exceptions.h"

#include <utility>

namespace dorvella {

namespace {

// An optional argument as a details value: the text, or null when it was not given.
Value optional_value(const std::optional<std::string>& text) {
    // Text that was given but is empty stays an empty text here and does not become null, although
    // optional_part leaves it out of the message.
    return text ? Value(*text) : Value();
}

// `prefix` + `text` + `suffix` when `text` was given and is not empty, else nothing.
std::string optional_part(std::string_view prefix, const std::optional<std::string>& text,
                          std::string_view suffix = {}) {
    // Dropping prefix and suffix along with the text avoids a dangling ": " or an empty pair of
    // parentheses in the message.
    if (!text || text->empty()) {
        return {};
    }
    std::string part(prefix);
    part += *text;
    part += suffix;
    return part;
}

}  // namespace

// Takes its arguments by value and moves them in, so the specific errors can pass temporaries
// without a further copy of the text.
AIException::AIException(std::string message, std::optional<std::string> error_code,
                         ValueMap details)
    : message_(std::move(message)),
      error_code_(std::move(error_code)),
      details_(std::move(details)) {}

// The base is initialized before the members, so the message and details copy model_id while it is
// still intact, and only the member moves from it. The other specific errors rely on the same
// order; moving an argument inside the base call could leave later uses empty.
ModelNotFoundError::ModelNotFoundError(std::string model_id)
    : ModelException("Model '" + model_id + "' not found", "MODEL_NOT_FOUND",
                     {{"model_id", model_id}}),
      model_id_(std::move(model_id)) {}

// With id "m1" and reason "no key" the message is "Failed to initialize model 'm1': no key";
// without a reason it ends after the closing quote.
ModelInitializationError::ModelInitializationError(std::string model_id,
                                                   std::optional<std::string> reason)
    : ModelException("Failed to initialize model '" + model_id + "'" + optional_part(": ", reason),
                     "MODEL_INIT_FAILED",
                     {{"model_id", model_id}, {"reason", optional_value(reason)}}),
      model_id_(std::move(model_id)),
      reason_(std::move(reason)) {}

AgentNotFoundError::AgentNotFoundError(std::string agent_name)
    : AgentException("Agent '" + agent_name + "' not found", "AGENT_NOT_FOUND",
                     {{"agent_name", agent_name}}),
      agent_name_(std::move(agent_name)) {}

AgentInitializationError::AgentInitializationError(std::string agent_name,
                                                   std::optional<std::string> reason)
    : AgentException(
          "Failed to initialize agent '" + agent_name + "'" + optional_part(": ", reason),
          "AGENT_INIT_FAILED", {{"agent_name", agent_name}, {"reason", optional_value(reason)}}),
      agent_name_(std::move(agent_name)),
      reason_(std::move(reason)) {}

// For 30 seconds and agent "writer" the message reads "Processing timed out after 30 seconds
// (agent: writer)". The number is kept as an integer in the details, so handlers need not parse
// the text.
ProcessingTimeoutError::ProcessingTimeoutError(std::int64_t timeout_seconds,
                                               std::optional<std::string> agent_name)
    : ProcessingException("Processing timed out after " + std::to_string(timeout_seconds) +
                              " seconds" + optional_part(" (agent: ", agent_name, ")"),
                          "PROCESSING_TIMEOUT",
                          {{"timeout_seconds", Value(static_cast<long long>(timeout_seconds))},
                           {"agent_name", optional_value(agent_name)}}),
      timeout_seconds_(timeout_seconds),
      agent_name_(std::move(agent_name)) {}

// The field name goes in parentheses after the validation text and is left out when absent or
// empty; the details keep both under separate keys.
ProcessingValidationError::ProcessingValidationError(std::string validation_error,
                                                     std::optional<std::string> field)
    : ProcessingException(
          "Processing validation failed: " + validation_error +
              optional_part(" (field: ", field, ")"),
          "PROCESSING_VALIDATION_FAILED",
          {{"validation_error", validation_error}, {"field", optional_value(field)}}),
      validation_error_(std::move(validation_error)),
      field_(std::move(field)) {}

CredentialNotFoundError::CredentialNotFoundError(std::string provider)
    : CredentialException("Credentials not found for provider '" + provider + "'",
                          "CREDENTIALS_NOT_FOUND", {{"provider", provider}}),
      provider_(std::move(provider)) {}

CredentialValidationError::CredentialValidationError(std::string provider,
                                                     std::optional<std::string> reason)
    : CredentialException(
          "Invalid credentials for provider '" + provider + "'" + optional_part(": ", reason),
          "CREDENTIALS_INVALID", {{"provider", provider}, {"reason", optional_value(reason)}}),
      provider_(std::move(provider)),
      reason_(std::move(reason)) {}

// Both arguments are required, so neither details key can hold null, unlike in the errors with an
// optional reason.
ConnectionTimeoutError::ConnectionTimeoutError(std::string provider, std::int64_t timeout_seconds)
    : ConnectionException("Connection to '" + provider + "' timed out after " +
                              std::to_string(timeout_seconds) + " seconds",
                          "CONNECTION_TIMEOUT",
                          {{"provider", provider},
                           {"timeout_seconds", Value(static_cast<long long>(timeout_seconds))}}),
      provider_(std::move(provider)),
      timeout_seconds_(timeout_seconds) {}

// The reason follows the fixed sentence after a colon, so code that needs to tell errors apart
// should use the error code and not compare messages.
ConnectionRefusedError::ConnectionRefusedError(std::string provider,
                                               std::optional<std::string> reason)
    : ConnectionException(
          "Connection to '" + provider + "' was refused" + optional_part(": ", reason),
          "CONNECTION_REFUSED", {{"provider", provider}, {"reason", optional_value(reason)}}),
      provider_(std::move(provider)),
      reason_(std::move(reason)) {}

}  // namespace dorvella
