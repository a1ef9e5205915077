// Any bytes received by the callback server: reading them either fails with
// std::runtime_error or gives a record; a valid record has a non-empty key and user name, and
// writing it again and reading that back gives the same values.

#include <cstdlib>
#include <stdexcept>

#include "platform_integration/callback_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dorvella::CallbackMessage message;
    try {
        message = dorvella::parse_callback_message({data, size});
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!message.is_valid()) {
        return 0;
    }
    if (message.api_key->empty() || message.username->empty()) {
        std::abort();
    }
    std::string again =
        dorvella::build_callback_message(*message.api_key, *message.username, message.email, 1.5);
    dorvella::CallbackMessage reread = dorvella::parse_callback_message(
        {reinterpret_cast<const std::uint8_t*>(again.data()), again.size()});
    if (reread.api_key != message.api_key || reread.username != message.username ||
        reread.email != message.email || !reread.is_valid()) {
        std::abort();
    }
    for (char c : again) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::abort();  // the written form is ASCII, with \u escapes
        }
    }
    return 0;
}
