#include "support/TestCertificate.h"

#include <boost/asio/ip/address.hpp>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace qvsdk::test {

namespace {

// Wraps an OpenSSL free function as a `unique_ptr` deleter.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

// Copies the whole content of a memory BIO, whose length `BIO_get_mem_data` returns.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Passing the certificate as both issuer and subject makes the extension values refer to the
    // certificate itself, as a self-signed one needs.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr, "extension");
    // A position of -1 appends the extension after any already present.
    require(X509_add_ext(certificate, extension.get(), -1) == 1, "add extension");
}

}  // namespace

const TestCertificate& TestCertificate::shared() {
    static const TestCertificate certificate;
    return certificate;
}

std::shared_ptr<const TestCertificate> TestCertificate::generate() {
    return std::shared_ptr<const TestCertificate>(new TestCertificate());
}

std::shared_ptr<const TestCertificate> TestCertificate::generate(const std::string& host) {
    std::string names = "IP:127.0.0.1,DNS:localhost";
    if (host != "127.0.0.1" && host != "localhost" && !host.empty()) {
        boost::system::error_code notAnAddress;
        // Only a numeric IPv4 or IPv6 address parses. Anything else sets the error and is listed
        // as a DNS name.
        boost::asio::ip::make_address(host, notAnAddress);
        names += (notAnAddress ? ",DNS:" : ",IP:") + host;
    }
    return std::shared_ptr<const TestCertificate>(new TestCertificate(names));
}

std::shared_ptr<const TestCertificate> TestCertificate::fromPem(std::string certificatePem,
                                                                std::string privateKeyPem) {
    return std::shared_ptr<const TestCertificate>(
        new TestCertificate(std::move(certificatePem), std::move(privateKeyPem)));
}

TestCertificate::TestCertificate(std::string certificatePem, std::string privateKeyPem)
    : certificatePem_(std::move(certificatePem)), privateKeyPem_(std::move(privateKeyPem)) {
    // The memory BIOs read the stored members in place, which is why the member strings are moved
    // in before the parsing starts.
    BioPtr certificateBio(BIO_new_mem_buf(certificatePem_.data(), static_cast<int>(certificatePem_.size())));
    CertificatePtr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    require(certificate != nullptr, "the certificate is no PEM certificate");
    BioPtr keyBio(BIO_new_mem_buf(privateKeyPem_.data(), static_cast<int>(privateKeyPem_.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    require(key != nullptr, "the key is no PEM private key");
    require(X509_check_private_key(certificate.get(), key.get()) == 1, "the key does not belong to the certificate");

    // The first call with a null output only measures the encoded size. The second call writes
    // into `der_` and advances `out`.
    const int length = i2d_X509(certificate.get(), nullptr);
    require(length > 0, "DER");
    der_.resize(static_cast<std::size_t>(length));
    unsigned char* out = der_.data();
    i2d_X509(certificate.get(), &out);
}

TestCertificate::TestCertificate(const std::string& alternativeNames) {
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");

    CertificatePtr certificate(X509_new());
    require(certificate != nullptr, "certificate");
    // The value 2 selects X.509 version 3, which the extensions need.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // The certificate is valid from one day before it is made until 30 days after.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60L * 60 * 24);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The issuer is the subject, so the certificate is self-signed with its own key.
    X509_set_issuer_name(certificate.get(), name);
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_subject_alt_name, alternativeNames.c_str());
    require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "sign");

    const int length = i2d_X509(certificate.get(), nullptr);
    require(length > 0, "DER");
    der_.resize(static_cast<std::size_t>(length));
    unsigned char* out = der_.data();
    i2d_X509(certificate.get(), &out);

    BioPtr certificateBio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_X509(certificateBio.get(), certificate.get()) == 1, "certificate PEM");
    certificatePem_ = bioText(certificateBio.get());
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // The key is written without a cipher or passphrase.
    require(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key PEM");
    privateKeyPem_ = bioText(keyBio.get());
}

}  // namespace qvsdk::test
