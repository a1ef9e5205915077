#pragma once

// The address form the settings accept for endpoint URLs: http or https, "://", a host (a
// domain name with a final label of 2 to 6 letters, "localhost", or four groups of 1 to 3
// digits), an optional port, then nothing, a single "/", or "/" or "?" followed by characters
// that are not white space. Letters match in either case.

#include <string_view>

namespace dorvella {

bool is_url_form(std::string_view text);

}  // namespace dorvella
