/*
 * Builds immutable Diffie-Hellman key pairs behind shared pointers and describes them for logs
 * without ever printing the private value. The no-argument factory makes a pair whose two values
 * are zero, and gives none if that zero cannot be made.
 */
#include "qvsdk/cipher/detail/DHKeyPair.h"

#include <cstdio>

namespace qvsdk {

DHKeyPair::DHKeyPair(QVInt privateKey, QVInt publicKey)
    : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)) {}

std::shared_ptr<DHKeyPair> DHKeyPair::create() {
    auto zero = QVInt::withSI(0);
    if (!zero) {
        return nullptr;
    }
    return create(*zero, *zero);
}

std::shared_ptr<DHKeyPair> DHKeyPair::create(QVInt privateKey, QVInt publicKey) {
    return std::shared_ptr<DHKeyPair>(new DHKeyPair(std::move(privateKey), std::move(publicKey)));
}

std::string DHKeyPair::description() const {
    char identity[32];
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    return "<DHKeyPair: " + std::string(identity) + "> publicKey: " + publicKey_.stringValue();
}

}  // namespace qvsdk
