#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qvsdk {

/// What a TLS server presented during the handshake: its certificate chain and the outcome of the
/// default validation of that chain for the host that was asked for (chain to the system's trust
/// store, validity dates, and the host name or IP address against the leaf certificate).
class QVSDK_EXPORT ServerTrust {
public:
    /// A certificate's DER bytes.
    using Certificate = std::vector<std::uint8_t>;

    /// What a server presented: its chain, the leaf first, and whether it passed the default validation.
    ServerTrust(std::vector<Certificate> certificates, bool defaultValidationPassed)
        : certificates_(std::move(certificates)), defaultValidationPassed_(defaultValidationPassed) {}

    /// The DER bytes of each certificate the server sent, the server's own (leaf) first.
    const std::vector<Certificate>& certificates() const { return certificates_; }
    /// True when the chain passed the default validation for the host.
    bool defaultValidationPassed() const { return defaultValidationPassed_; }

private:
    std::vector<Certificate> certificates_;
    bool defaultValidationPassed_;
};

}  // namespace qvsdk
