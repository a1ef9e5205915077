// DPAPI through the Windows data protection: a round trip for the current user, blobs that are
// recognised as protected, and altered or cut blobs refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/error_codes.h"
#include "platform/win32/data_protection_win32.h"
#include "win32_test_support.h"

namespace dorvella::platform {
namespace {

using testing::note_wine_difference;
using testing::running_under_wine;

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes every_byte_value(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return data;
}

TEST(DpapiWin32, RoundTripsForTheCurrentUser) {
    DpapiDataProtection protection;
    const std::string empty;
    const std::vector<Bytes> plains = {
        bytes("sk-test-0123456789abcdef"),
        bytes("cl\xC3\xA9 \xF0\x9F\x94\x91"),  // UTF-8 outside ASCII
        every_byte_value(100000),
    };
    for (const Bytes& plain : plains) {
        SCOPED_TRACE("plain of " + std::to_string(plain.size()) + " bytes");
        auto blob = protection.protect(plain);
        ASSERT_TRUE(blob) << to_string(blob.error());
        EXPECT_EQ(std::search(blob->begin(), blob->end(), plain.begin(), plain.end()), blob->end())
            << "the plain bytes appear in the blob";
        auto opened = protection.unprotect(*blob);
        ASSERT_TRUE(opened) << to_string(opened.error());
        EXPECT_EQ(*opened, plain);
    }
    // An empty secret, as a caller's empty std::string hands it over.
    auto blob = protection.protect(
        std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), std::size_t{0}));
    ASSERT_TRUE(blob) << to_string(blob.error());
    auto opened = protection.unprotect(*blob);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_TRUE(opened->empty());
}

TEST(DpapiWin32, TellsItsBlobsFromPlainText) {
    DpapiDataProtection protection;
    EXPECT_FALSE(protection.is_protected(bytes("sk-test-0123456789abcdef")));
    EXPECT_FALSE(protection.is_protected(bytes("c2stdGVzdC0wMTIzNDU2Nzg5")));  // Base64 text
    auto blob = protection.protect(bytes("sk-test-0123456789abcdef"));
    ASSERT_TRUE(blob) << to_string(blob.error());
    if (running_under_wine()) {
        // Windows writes the provider GUID {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} after the
        // version; Wine writes "Wine Crypt32 ok" there, so its blobs do not carry the marker.
        note_wine_difference("DPAPI blobs carry \"Wine Crypt32 ok\" instead of the provider GUID");
        EXPECT_EQ(std::string(blob->begin() + 4, blob->begin() + 19), "Wine Crypt32 ok");
        return;
    }
    EXPECT_TRUE(protection.is_protected(*blob));
}

// Where each part of a DPAPI blob starts and how long it is: the layout that Windows writes
// (and Wine copies): version, provider, master key version and id, flags, description, cipher,
// salt, HMAC key, hash, HMAC, encrypted data, signature.
std::map<std::string, std::pair<std::size_t, std::size_t>> blob_parts(const Bytes& blob) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> parts;
    std::size_t at = 0;
    auto dword = [&] {
        std::uint32_t value = 0;
        if (at + 4 <= blob.size()) {
            std::memcpy(&value, blob.data() + at, 4);
        }
        at += 4;
        return value;
    };
    auto part = [&](const std::string& name, std::size_t length) {
        parts[name] = {at, length};
        at += length;
    };
    dword();  // version
    part("provider", 16);
    dword();  // master key version
    part("master key id", 16);
    dword();  // flags
    part("description", dword());
    dword();  // cipher algorithm
    dword();  // cipher key length
    part("salt", dword());
    part("hmac key", dword());
    dword();  // hash algorithm
    dword();  // hash length
    part("hmac", dword());
    part("encrypted data", dword());
    part("signature", dword());
    EXPECT_EQ(at, blob.size()) << "not a DPAPI blob of the known layout";
    return parts;
}

TEST(DpapiWin32, RefusesAlteredAndCutBlobs) {
    DpapiDataProtection protection;
    auto made = protection.protect(bytes("sk-test-0123456789abcdef"));
    ASSERT_TRUE(made) << to_string(made.error());
    const Bytes blob = *made;
    const auto parts = blob_parts(blob);

    struct Case {
        std::string what;
        Bytes blob;
        bool refused_by_wine;
    };
    std::vector<Case> cases;
    // Wine checks the signature over the encrypted data and the HMAC only; Windows signs the
    // whole blob after the provider.
    const std::pair<const char*, bool> altered_parts[] = {
        {"master key id", false}, {"description", false},   {"salt", false},
        {"hmac", true},           {"encrypted data", true}, {"signature", true},
    };
    for (const auto& [name, refused_by_wine] : altered_parts) {
        const auto [start, length] = parts.at(name);
        ASSERT_GT(length, 0u) << name;
        Bytes altered = blob;
        altered[start + length / 2] ^= 0x01;
        cases.push_back(
            {std::string("a bit of the ") + name + " flipped", altered, refused_by_wine});
    }
    cases.push_back({"last byte cut", Bytes(blob.begin(), blob.end() - 1), true});
    cases.push_back({"only the header", Bytes(blob.begin(), blob.begin() + 20), true});
    cases.push_back({"empty", Bytes{}, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = protection.unprotect(c.blob);
        if (opened && running_under_wine() && !c.refused_by_wine) {
            note_wine_difference("DPAPI accepts a blob with " + c.what);
            continue;
        }
        ASSERT_FALSE(opened) << "opened to " << opened->size() << " bytes";
        EXPECT_EQ(opened.error().code, ERROR_CODE_INVALID_DATA) << to_string(opened.error());
    }
}

}  // namespace
}  // namespace dorvella::platform
