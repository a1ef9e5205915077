/*
 * Builds the certificate and key in memory with OpenSSL and hands both back as PEM strings.
 * make_test_certificate fills in the fields, adds the extensions and signs last, then encodes both
 * objects through to_pem. The steps that are checked end in failure, which throws; the deleters
 * free the OpenSSL objects on that path too.
 */
#include "test_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace dorvella::testing {

namespace {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Takes the oldest entry off OpenSSL's error queue. With a null buffer the text lands in a static
// one, and building the string copies it at once.
[[noreturn]] void failure(const char* what) {
    throw std::runtime_error(std::string("test certificate: ") + what + ": " +
                             ERR_error_string(ERR_get_error(), nullptr));
}

// Parses `value` in the syntax of OpenSSL's configuration files, where a leading "critical," marks
// the extension critical.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as issuer and as subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Position -1 appends. X509_add_ext stores a copy, so the extension is freed here on success
    // and on failure alike.
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        failure("certificate extension");
    }
    X509_EXTENSION_free(extension);
}

template <typename Write>
std::string to_pem(Write write) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || !write(bio.get())) {
        failure("PEM encoding");
    }
    char* data = nullptr;
    // `data` points into the BIO's own memory and has no terminating zero, so the text is copied
    // by length before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificate make_test_certificate() {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    if (!key || !cert) {
        failure("key generation");
    }
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    // The mask keeps 31 bits and the added 1 rules out zero, so serials run from 1 to 2147483648.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                     static_cast<long>(std::random_device{}() & 0x7FFFFFFF) + 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    // "hash" is computed from the public key, so the key must be set before this.
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    // The signature covers everything set above, so a later change to the certificate would make
    // it invalid. X509_sign returns the signature's size, or 0 on failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        failure("certificate signature");
    }
    TestCertificate result;
    result.certificate_pem =
        to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
    result.private_key_pem = to_pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return result;
}

}  // namespace dorvella::testing
