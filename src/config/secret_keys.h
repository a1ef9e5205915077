#pragma once

// Which settings hold secrets: a dotted key whose last segment is `api_key` or ends in
// `_api_key` ("providers.openai.api_key", "ai_services.ai_gateway_api_key"). Their values are
// stored protected and never logged.

#include <string_view>

#include "utils/value.h"

namespace dorvella {

// Whether a single key segment names a secret.
bool is_secret_segment(std::string_view segment);

// Whether a dotted key names a secret (its last segment does).
bool is_secret_key(std::string_view dotted_key);

// Whether `value`, set under a key whose last segment is `segment`, is or holds a secret: the
// segment names one, or a table inside the value (at any depth, also inside lists) has an
// entry whose key names one.
bool holds_secret(std::string_view segment, const Value& value);

}  // namespace dorvella
