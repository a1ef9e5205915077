/*
 * Converts audio bytes to Base64 text and back with Qt's codec, holding no state.
 */
#include "services/voice/crypto_utils.h"

namespace dorvella::voice {

std::string CryptoUtils::encode_base64(const QByteArray& bytes) {
    return bytes.toBase64().toStdString();
}

std::optional<QByteArray> CryptoUtils::decode_base64(std::string_view text) {
    // Without the abort flag Qt skips invalid characters and would return damaged bytes as
    // success.
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

}  // namespace dorvella::voice
