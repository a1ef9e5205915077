#pragma once

// The error hierarchy of the AI layer. Every error carries a message (what()), an optional
// machine-readable code and a details map; the specific errors build all three from their own
// arguments and keep those arguments as fields. An optional argument that was not given still
// has its key in `details`, with a null value.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "utils/value.h"

namespace dorvella {

class AIException : public std::exception {
public:
    explicit AIException(std::string message, std::optional<std::string> error_code = std::nullopt,
                         ValueMap details = {});

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& error_code() const { return error_code_; }
    const ValueMap& details() const { return details_; }

private:
    std::string message_;
    std::optional<std::string> error_code_;
    ValueMap details_;
};

// ---- models ---------------------------------------------------------------------------------

class ModelException : public AIException {
public:
    using AIException::AIException;
};

// "Model '{model_id}' not found", MODEL_NOT_FOUND.
class ModelNotFoundError : public ModelException {
public:
    explicit ModelNotFoundError(std::string model_id);
    const std::string& model_id() const { return model_id_; }

private:
    std::string model_id_;
};

// "Failed to initialize model '{model_id}'[: {reason}]", MODEL_INIT_FAILED.
class ModelInitializationError : public ModelException {
public:
    explicit ModelInitializationError(std::string model_id,
                                      std::optional<std::string> reason = std::nullopt);
    const std::string& model_id() const { return model_id_; }
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::string model_id_;
    std::optional<std::string> reason_;
};

// ---- agents ---------------------------------------------------------------------------------

class AgentException : public AIException {
public:
    using AIException::AIException;
};

// "Agent '{agent_name}' not found", AGENT_NOT_FOUND.
class AgentNotFoundError : public AgentException {
public:
    explicit AgentNotFoundError(std::string agent_name);
    const std::string& agent_name() const { return agent_name_; }

private:
    std::string agent_name_;
};

// "Failed to initialize agent '{agent_name}'[: {reason}]", AGENT_INIT_FAILED.
class AgentInitializationError : public AgentException {
public:
    explicit AgentInitializationError(std::string agent_name,
                                      std::optional<std::string> reason = std::nullopt);
    const std::string& agent_name() const { return agent_name_; }
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::string agent_name_;
    std::optional<std::string> reason_;
};

// ---- processing -----------------------------------------------------------------------------

class ProcessingException : public AIException {
public:
    using AIException::AIException;
};

// "Processing timed out after {timeout_seconds} seconds[ (agent: {agent_name})]",
// PROCESSING_TIMEOUT.
class ProcessingTimeoutError : public ProcessingException {
public:
    explicit ProcessingTimeoutError(std::int64_t timeout_seconds,
                                    std::optional<std::string> agent_name = std::nullopt);
    std::int64_t timeout_seconds() const { return timeout_seconds_; }
    const std::optional<std::string>& agent_name() const { return agent_name_; }

private:
    std::int64_t timeout_seconds_;
    std::optional<std::string> agent_name_;
};

// "Processing validation failed: {validation_error}[ (field: {field})]",
// PROCESSING_VALIDATION_FAILED.
class ProcessingValidationError : public ProcessingException {
public:
    explicit ProcessingValidationError(std::string validation_error,
                                       std::optional<std::string> field = std::nullopt);
    const std::string& validation_error() const { return validation_error_; }
    const std::optional<std::string>& field() const { return field_; }

private:
    std::string validation_error_;
    std::optional<std::string> field_;
};

// ---- credentials ----------------------------------------------------------------------------

class CredentialException : public AIException {
public:
    using AIException::AIException;
};

// "Credentials not found for provider '{provider}'", CREDENTIALS_NOT_FOUND.
class CredentialNotFoundError : public CredentialException {
public:
    explicit CredentialNotFoundError(std::string provider);
    const std::string& provider() const { return provider_; }

private:
    std::string provider_;
};

// "Invalid credentials for provider '{provider}'[: {reason}]", CREDENTIALS_INVALID.
class CredentialValidationError : public CredentialException {
public:
    explicit CredentialValidationError(std::string provider,
                                       std::optional<std::string> reason = std::nullopt);
    const std::string& provider() const { return provider_; }
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::string provider_;
    std::optional<std::string> reason_;
};

// ---- connections ----------------------------------------------------------------------------

class ConnectionException : public AIException {
public:
    using AIException::AIException;
};

// "Connection to '{provider}' timed out after {timeout_seconds} seconds", CONNECTION_TIMEOUT.
class ConnectionTimeoutError : public ConnectionException {
public:
    ConnectionTimeoutError(std::string provider, std::int64_t timeout_seconds);
    const std::string& provider() const { return provider_; }
    std::int64_t timeout_seconds() const { return timeout_seconds_; }

private:
    std::string provider_;
    std::int64_t timeout_seconds_;
};

// "Connection to '{provider}' was refused[: {reason}]", CONNECTION_REFUSED.
class ConnectionRefusedError : public ConnectionException {
public:
    explicit ConnectionRefusedError(std::string provider,
                                    std::optional<std::string> reason = std::nullopt);
    const std::string& provider() const { return provider_; }
    const std::optional<std::string>& reason() const { return reason_; }

private:
    std::string provider_;
    std::optional<std::string> reason_;
};

}  // namespace dorvella
