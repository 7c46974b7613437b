#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvsdk::test {

/// A self-signed server certificate made at run time for "127.0.0.1" and "localhost" (common name
/// 127.0.0.1; subject alternative names IP 127.0.0.1 and DNS localhost), with its P-256 key. Made
/// once per process.
class TestCertificate {
public:
    static const TestCertificate& shared();
    /// A further certificate for the same names, with a key of its own: a different server, or
    /// someone standing in for one.
    static std::shared_ptr<const TestCertificate> generate();
    /// A further certificate that also names `host` (a numeric address or a DNS name).
    static std::shared_ptr<const TestCertificate> generate(const std::string& host);
    /// A certificate and its private key from PEM text, checked to belong together. Throws
    /// `std::runtime_error` when either does not read or they do not match.
    static std::shared_ptr<const TestCertificate> fromPem(std::string certificatePem, std::string privateKeyPem);

    /// The certificate as DER bytes, as a client receives it.
    const std::vector<std::uint8_t>& der() const { return der_; }
    const std::string& certificatePem() const { return certificatePem_; }
    const std::string& privateKeyPem() const { return privateKeyPem_; }

private:
    /// Makes a certificate whose subject alternative names are `alternativeNames` (OpenSSL's form).
    explicit TestCertificate(const std::string& alternativeNames = "IP:127.0.0.1,DNS:localhost");
    TestCertificate(std::string certificatePem, std::string privateKeyPem);

    std::vector<std::uint8_t> der_;
    std::string certificatePem_;
    std::string privateKeyPem_;
};

}  // namespace qvsdk::test
