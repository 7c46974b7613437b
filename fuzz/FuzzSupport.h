#pragma once

// What the fuzz targets share: quiet diagnostics and one keyed cipher pair per process.
#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Console.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace fuzz {

/// Turns off the log and the console, which would otherwise write a line for most inputs.
inline void quiet() {
    qvsdk::setConsoleSink([](const std::string&) {});
    qvsdk::log.setEnable(false);
}

/// Two ciphers keyed with each other's public values, as the client's and the server's are after
/// Connect: what one encrypts the other decrypts.
struct CipherPair {
    std::shared_ptr<qvsdk::DHEncryption> client;
    std::shared_ptr<qvsdk::DHEncryption> server;

    static const CipherPair& shared() {
        static const CipherPair pair = [] {
            CipherPair made{qvsdk::DHEncryption::create(), qvsdk::DHEncryption::create()};
            if (!made.client || !made.server) {
                std::abort();
            }
            made.client->generateSecretKeyFromString(made.server->publicKeyEncoded());
            made.server->generateSecretKeyFromString(made.client->publicKeyEncoded());
            if (!made.client->pbe() || !made.server->pbe()) {
                std::abort();
            }
            return made;
        }();
        return pair;
    }
};

}  // namespace fuzz
