// Feeds arbitrary server answers to the chat-completions reader: it must either return the
// content or throw ChatClientError, whatever the body holds, and its error text must never
// carry the key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/ai/llm/chat_completions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose the status (100..611), the rest is the body.
    const long status = 100 + ((data[0] << 8) | data[1]) % 512;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    constexpr std::string_view key = "sk-fuzz-key-0123456789";
    try {
        const auto response =
            dorvella::llm::parse_chat_completion(status, body, "http://127.0.0.1/chat", key);
        if (status >= 400) {
            std::abort();  // an error status never gives an answer
        }
        (void)response;
    } catch (const dorvella::llm::ChatClientError& e) {
        if (std::string_view(e.what()).find(key) != std::string_view::npos) {
            std::abort();
        }
    }
    // The request body accepts any bytes as text.
    (void)dorvella::llm::build_chat_request_body("m", {{"user", std::string(body)}});
    return 0;
}
