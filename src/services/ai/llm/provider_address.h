#pragma once

// Which base addresses a chat provider may have. A key and the user's texts travel to it, so
// the address must be https (certificates verified), or plain http to this computer (a model
// server on 127.0.0.1, ::1 or "localhost"), where nothing crosses a network.

#include <optional>
#include <string>
#include <string_view>

namespace dorvella::llm {

// "localhost", an address of 127.0.0.0/8, or ::1 (brackets allowed); case is ignored.
bool is_loopback_host(std::string_view host);

// Why `base_url` cannot be a provider's address, in words for the user ("Plain http:// is only
// allowed to this computer (127.0.0.1, localhost); use https:// for other addresses"); nothing
// when it can.
std::optional<std::string> provider_address_problem(std::string_view base_url);

// Whether `url` names this computer, so no proxy stands between (any scheme).
bool is_loopback_url(std::string_view url);

}  // namespace dorvella::llm
