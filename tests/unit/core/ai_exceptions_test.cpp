/*
 * Checks the AI exception types: the message, code and details each one builds from its arguments,
 * and the base classes it can be caught by. A table of factories runs one set of comparisons over
 * the specific errors, seen through the common base AIException. The last test throws some of
 * them, catches them by a family base and casts back to read the typed arguments. Callers can
 * therefore handle a whole family while still reaching the data of one error.
 */
#include "core/exceptions/ai_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

namespace dorvella {
namespace {

TEST(AIExceptionTest, CarriesMessageCodeAndDetails) {
    const AIException plain("something broke");
    EXPECT_STREQ(plain.what(), "something broke");
    EXPECT_EQ(plain.message(), "something broke");
    // Without a code the result is an empty optional and not an empty string, so "no code" can be
    // told apart from a code that happens to be blank.
    EXPECT_EQ(plain.error_code(), std::nullopt);
    EXPECT_TRUE(plain.details().empty());

    // The family classes can also be thrown directly, with a code and details chosen by the
    // caller, which are kept as given.
    const AgentException full("agent trouble", "CUSTOM", {{"k", 1}});
    EXPECT_STREQ(full.what(), "agent trouble");
    EXPECT_EQ(full.error_code(), "CUSTOM");
    EXPECT_EQ(full.details(), (ValueMap{{"k", 1}}));
}

struct ErrorCase {
    const char* label;
    // A factory is used because the cases create different types. The error is owned through the
    // base, which is sound because destructors are virtual from std::exception down.
    std::function<std::unique_ptr<AIException>()> make;
    const char* message;
    const char* code;
    ValueMap details;
};

TEST(AIExceptionTest, SpecificErrorsBuildMessageCodeAndDetails) {
    // An optional argument appears in two places. When it is missing, the message has no suffix
    // but the details still hold its key with null, so the set of keys is the same either way.
    // ProcessingTimeoutError(30) ends at "30 seconds" with agent_name null; with "translation" it
    // adds " (agent: translation)" and stores the name. An empty reason is a third case: no colon
    // in the message, but "" in the details instead of null.
    const ErrorCase cases[] = {
        {"model not found",
         [] { return std::make_unique<ModelNotFoundError>("gpt-9"); },
         "Model 'gpt-9' not found",
         "MODEL_NOT_FOUND",
         {{"model_id", "gpt-9"}}},
        {"model init without reason",
         [] { return std::make_unique<ModelInitializationError>("gpt-9"); },
         "Failed to initialize model 'gpt-9'",
         "MODEL_INIT_FAILED",
         {{"model_id", "gpt-9"}, {"reason", nullptr}}},
        {"model init with reason",
         [] { return std::make_unique<ModelInitializationError>("gpt-9", "no key"); },
         "Failed to initialize model 'gpt-9': no key",
         "MODEL_INIT_FAILED",
         {{"model_id", "gpt-9"}, {"reason", "no key"}}},
        {"agent not found",
         [] { return std::make_unique<AgentNotFoundError>("summary"); },
         "Agent 'summary' not found",
         "AGENT_NOT_FOUND",
         {{"agent_name", "summary"}}},
        {"agent init without reason",
         [] { return std::make_unique<AgentInitializationError>("polish"); },
         "Failed to initialize agent 'polish'",
         "AGENT_INIT_FAILED",
         {{"agent_name", "polish"}, {"reason", nullptr}}},
        {"agent init with reason",
         [] { return std::make_unique<AgentInitializationError>("polish", "no model"); },
         "Failed to initialize agent 'polish': no model",
         "AGENT_INIT_FAILED",
         {{"agent_name", "polish"}, {"reason", "no model"}}},
        {"timeout without agent",
         [] { return std::make_unique<ProcessingTimeoutError>(30); },
         "Processing timed out after 30 seconds",
         "PROCESSING_TIMEOUT",
         {{"timeout_seconds", 30}, {"agent_name", nullptr}}},
        {"timeout with agent",
         [] { return std::make_unique<ProcessingTimeoutError>(30, "translation"); },
         "Processing timed out after 30 seconds (agent: translation)",
         "PROCESSING_TIMEOUT",
         {{"timeout_seconds", 30}, {"agent_name", "translation"}}},
        {"validation without field",
         [] { return std::make_unique<ProcessingValidationError>("too long"); },
         "Processing validation failed: too long",
         "PROCESSING_VALIDATION_FAILED",
         {{"validation_error", "too long"}, {"field", nullptr}}},
        {"validation with field",
         [] { return std::make_unique<ProcessingValidationError>("too long", "text"); },
         "Processing validation failed: too long (field: text)",
         "PROCESSING_VALIDATION_FAILED",
         {{"validation_error", "too long"}, {"field", "text"}}},
        {"credentials not found",
         [] { return std::make_unique<CredentialNotFoundError>("deepseek"); },
         "Credentials not found for provider 'deepseek'",
         "CREDENTIALS_NOT_FOUND",
         {{"provider", "deepseek"}}},
        {"credentials invalid without reason",
         [] { return std::make_unique<CredentialValidationError>("qwen"); },
         "Invalid credentials for provider 'qwen'",
         "CREDENTIALS_INVALID",
         {{"provider", "qwen"}, {"reason", nullptr}}},
        {"credentials invalid with reason",
         [] { return std::make_unique<CredentialValidationError>("qwen", "expired"); },
         "Invalid credentials for provider 'qwen': expired",
         "CREDENTIALS_INVALID",
         {{"provider", "qwen"}, {"reason", "expired"}}},
        {"connection timeout",
         [] { return std::make_unique<ConnectionTimeoutError>("openai", 10); },
         "Connection to 'openai' timed out after 10 seconds",
         "CONNECTION_TIMEOUT",
         {{"provider", "openai"}, {"timeout_seconds", 10}}},
        {"connection refused without reason",
         [] { return std::make_unique<ConnectionRefusedError>("gateway"); },
         "Connection to 'gateway' was refused",
         "CONNECTION_REFUSED",
         {{"provider", "gateway"}, {"reason", nullptr}}},
        {"connection refused with reason",
         [] { return std::make_unique<ConnectionRefusedError>("gateway", "port closed"); },
         "Connection to 'gateway' was refused: port closed",
         "CONNECTION_REFUSED",
         {{"provider", "gateway"}, {"reason", "port closed"}}},
        {"empty reason adds no colon",
         [] { return std::make_unique<ConnectionRefusedError>("gateway", ""); },
         "Connection to 'gateway' was refused",
         "CONNECTION_REFUSED",
         {{"provider", "gateway"}, {"reason", ""}}},
    };
    for (const auto& c : cases) {
        const auto error = c.make();
        // what() returns a C string, so STREQ compares the characters; EXPECT_EQ would compare two
        // pointers.
        EXPECT_STREQ(error->what(), c.message) << c.label;
        EXPECT_EQ(error->error_code(), c.code) << c.label;
        // The details are printed as JSON on failure, which shows which key or value differs.
        EXPECT_EQ(error->details(), c.details) << c.label << ": " << to_json(error->details());
    }
}

// Each error is caught by its family's base and by AIException, and keeps its arguments.
TEST(AIExceptionTest, HierarchyAndArgumentFields) {
    // If the error did not derive from ModelException, it would pass this handler and leave the
    // test body, which the framework reports as a failure.
    try {
        throw ModelInitializationError("deepseek-chat", "bad url");
    } catch (const ModelException& e) {
        // Catching by reference keeps the full object, so the cast back succeeds. A copy made as
        // the base type would have lost the derived part, and the cast would throw std::bad_cast.
        const auto& specific = dynamic_cast<const ModelInitializationError&>(e);
        EXPECT_EQ(specific.model_id(), "deepseek-chat");
        EXPECT_EQ(specific.reason(), "bad url");
    }
    try {
        throw ProcessingTimeoutError(45, "polish");
    } catch (const ProcessingException& e) {
        const auto& specific = dynamic_cast<const ProcessingTimeoutError&>(e);
        // Read from the typed accessor, so a handler can use the number without searching the
        // details map or the message.
        EXPECT_EQ(specific.timeout_seconds(), 45);
        EXPECT_EQ(specific.agent_name(), "polish");
    }
    try {
        throw CredentialNotFoundError("qwen");
    } catch (const CredentialException& e) {
        // The cast result is used directly, as a single field is checked. The reference stays
        // valid because the exception object lives until the handler ends.
        EXPECT_EQ(dynamic_cast<const CredentialNotFoundError&>(e).provider(), "qwen");
    }
    try {
        throw ConnectionTimeoutError("openai", 10);
    } catch (const ConnectionException& e) {
        EXPECT_EQ(dynamic_cast<const ConnectionTimeoutError&>(e).timeout_seconds(), 10);
    }
    // EXPECT_THROW accepts types derived from the one named. These three lines therefore check the
    // chain at different heights: the family base, the common base and the standard base.
    EXPECT_THROW(throw AgentNotFoundError("x"), AgentException);
    EXPECT_THROW(throw ProcessingValidationError("x"), AIException);
    EXPECT_THROW(throw ConnectionRefusedError("x"), std::exception);
}

}  // namespace
}  // namespace dorvella
