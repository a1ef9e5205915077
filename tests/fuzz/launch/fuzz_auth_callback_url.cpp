// Any text given to the callback-URL parser: it never throws or crashes, accepts only URLs
// with the exact prefix, and every value it returns is valid UTF-8 (invalid bytes are
// replaced) with a key and user name that are never blank.

#include <cstdlib>
#include <string_view>

#include "app/auth_callback_url.h"
#include "utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view url(reinterpret_cast<const char*>(data), size);
    auto parsed = dorvella::parse_auth_callback_url(url);
    if (!parsed) {
        return 0;
    }
    if (!url.starts_with(dorvella::ZONDREL_URL_PREFIX)) {
        std::abort();
    }
    for (const auto* field : {&parsed->api_key, &parsed->username, &parsed->email}) {
        if (*field && (field->value().empty() || !is_valid_utf8(field->value()))) {
            std::abort();
        }
    }
    for (const auto* field : {&parsed->api_key, &parsed->username}) {
        if (*field && field->value().find_first_not_of(" \t\n\r\v\f") == std::string::npos) {
            std::abort();
        }
    }
    if (parsed->is_valid() != (parsed->api_key && parsed->username)) {
        std::abort();
    }
    return 0;
}
