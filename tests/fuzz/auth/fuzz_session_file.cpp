// Session-file text of any shape: reading it either fails with SessionFormatError or yields
// members that the user record accepts or rejects; whatever is accepted is written back and
// read again unchanged. Dates that parse print back to the same text, and trimming yields a
// piece of its input that trims to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/auth/session_file.h"
#include "services/auth/user_info.h"
#include "utils/utf8.h"

using namespace dorvella;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto time = parse_local_datetime(text)) {
        const std::string printed = format_local_datetime(*time);
        check(printed == text || printed + ".000000" == text);
        check(parse_local_datetime(printed) == time);
    }

    const std::string_view trimmed = utf8::trim(text);
    check(text.find(trimmed) != std::string_view::npos);
    check(utf8::trim(trimmed) == trimmed);
    if (utf8::is_valid(text)) {
        check(utf8::is_valid(trimmed));
    }

    try {
        const StoredSession stored = parse_session(text);
        check(!stored.api_key.empty() && !stored.user_info.empty());
        if (const auto user = UserInfo::from_dict(stored.user_info)) {
            const StoredSession again = parse_session(render_session(stored.api_key, *user));
            check(again.api_key == stored.api_key);
            check(UserInfo::from_dict(again.user_info) == user);
        }
    } catch (const SessionFormatError&) {
    }
    return 0;
}
