#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks) for the audio chunks that
// travel as text to the realtime API.

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

namespace dorvella::voice {

class CryptoUtils {
public:
    // The Base64 text of `bytes`; empty for empty input.
    static std::string encode_base64(const QByteArray& bytes);

    // The bytes of a standard Base64 text; nothing when the text is not valid Base64 (wrong
    // alphabet, bad padding, stray characters).
    static std::optional<QByteArray> decode_base64(std::string_view text);
};

}  // namespace dorvella::voice
