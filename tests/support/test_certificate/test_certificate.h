#pragma once

// A self-signed certificate for the tests' local TLS servers: a P-256 key, CN and subjectAltName
// 127.0.0.1, valid from an hour ago for a day, marked as a CA so a client can trust it as its own
// issuer. Made anew at each call; nothing is written to disk.

#include <string>

namespace dorvella::testing {

struct TestCertificate {
    std::string certificate_pem;
    std::string private_key_pem;  // PKCS#8, unencrypted
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificate make_test_certificate();

}  // namespace dorvella::testing
