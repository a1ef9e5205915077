// Protects a fixed text under the key file named on the command line (creating the key when
// there is none) and writes the blob, hex-encoded, to standard output. Run many at once by the
// tests to race the key's creation.

#include <cstdio>
#include <string>

#include "platform/posix/data_protection_posix.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    dorvella::platform::SodiumDataProtection protection{std::filesystem::path(argv[1])};
    const std::string text = "race";
    auto blob = protection.protect(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!blob) {
        return 1;
    }
    for (std::uint8_t b : *blob) {
        std::printf("%02x", b);
    }
    std::printf("\n");
    return 0;
}
