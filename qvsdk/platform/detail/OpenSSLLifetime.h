#pragma once

// When OpenSSL's own process-wide state goes. Internal to the library: not installed.

namespace qvsdk::detail {

/// Asks OpenSSL, before the library's first use of it, to keep its process-wide state until the
/// process has ended rather than free it from an exit handler: TLS connections and keys that a host
/// keeps in variables of its own are freed after every exit handler has run, and OpenSSL must still
/// be whole then. Has an effect only when it comes before anything else in the process used OpenSSL;
/// call it at each of the library's ways into OpenSSL. Safe from any thread.
void keepOpenSSLUntilExit();

}  // namespace qvsdk::detail
