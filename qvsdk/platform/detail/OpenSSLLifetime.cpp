/*
 * Initialises OpenSSL with its error texts loaded and its exit-time cleanup turned off.
 */
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace qvsdk::detail {

void keepOpenSSLUntilExit() {
    // The local static makes the call run once, even across threads.
    static const bool initialised =
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) == 1;
    (void)initialised;
}

}  // namespace qvsdk::detail
