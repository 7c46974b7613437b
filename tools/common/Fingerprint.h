#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvsdk::tools {

/// The SHA-256 fingerprint of a certificate's DER bytes as upper-case hex pairs joined by ":", the
/// form certificate viewers show.
std::string sha256Fingerprint(const std::vector<std::uint8_t>& der);

}  // namespace qvsdk::tools
