/*
 * Wraps OpenSSL BIGNUMs in an immutable, shared, wipe-on-free integer with factory methods,
 * modular power, subtraction, byte and decimal output, and comparison. Each factory and operation
 * allocates a fresh BIGNUM and hands it to the private constructor on success, or passes it to
 * failed() otherwise. That way no half-made result escapes and no error stays queued.
 */
#include "qvsdk/cipher/detail/QVInt.h"
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <limits>

namespace qvsdk {

namespace {

struct ContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

/// Wraps a freshly made BIGNUM; a failed call leaves no error behind in the thread's error queue,
/// where it would confuse the next OpenSSL user (the TLS streams).
std::optional<QVInt> failed(BIGNUM* partial) {
    BN_clear_free(partial);
    ERR_clear_error();
    return std::nullopt;
}

}  // namespace

// The deleter wipes the value before freeing it, whichever copy goes last.
QVInt::QVInt(BIGNUM* value) : value_(value, [](BIGNUM* bn) { BN_clear_free(bn); }) {}

std::optional<QVInt> QVInt::randomWithNumberOfBytes(std::uint32_t numberOfBytes) {
    detail::keepOpenSSLUntilExit();
    // Multiplying in 64 bits avoids wrap-around: 536870912 bytes would give 0 bits in 32-bit
    // arithmetic. 20 bytes give 160 bits, and the top-bit flag makes the value exactly that long.
    const std::uint64_t bits = std::uint64_t{numberOfBytes} * 8;
    if (numberOfBytes == 0 || bits > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    BIGNUM* value = BN_new();
    if (value == nullptr || BN_rand(value, static_cast<int>(bits), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        return failed(value);
    }
    return QVInt(value);
}

std::optional<QVInt> QVInt::withSI(std::int64_t value) {
    detail::keepOpenSSLUntilExit();
    BIGNUM* result = BN_new();
    // The cast keeps the low 32 bits, so -1 becomes 4294967295.
    if (result == nullptr || BN_set_word(result, static_cast<std::uint32_t>(value)) != 1) {
        return failed(result);
    }
    return QVInt(result);
}

std::optional<QVInt> QVInt::withValue(const BIGNUM* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // The caller keeps its own BIGNUM; this object owns only the copy.
    BIGNUM* copy = BN_dup(value);
    if (copy == nullptr) {
        return failed(nullptr);
    }
    return QVInt(copy);
}

std::optional<QVInt> QVInt::withData(std::span<const std::uint8_t> data) {
    detail::keepOpenSSLUntilExit();
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    BIGNUM* value = BN_bin2bn(data.data(), static_cast<int>(data.size()), nullptr);
    if (value == nullptr) {
        return failed(nullptr);
    }
    return QVInt(value);
}

std::optional<QVInt> QVInt::pow(const QVInt& exponent, const QVInt& modulus) const {
    std::unique_ptr<BN_CTX, ContextFree> context(BN_CTX_new());
    BIGNUM* result = BN_new();
    if (!context || result == nullptr ||
        BN_mod_exp(result, valPtr(), exponent.valPtr(), modulus.valPtr(), context.get()) != 1) {
        return failed(result);
    }
    return QVInt(result);
}

std::optional<QVInt> QVInt::minus(const QVInt& other) const {
    // Rejected before computing, since a QVInt never holds a negative value.
    if (*this < other) {
        return std::nullopt;
    }
    BIGNUM* result = BN_new();
    if (result == nullptr || BN_sub(result, valPtr(), other.valPtr()) != 1) {
        return failed(result);
    }
    return QVInt(result);
}

std::vector<std::uint8_t> QVInt::data() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(valPtr())));
    // Zero has no significant bytes, so the conversion is skipped and an empty vector is returned.
    if (!bytes.empty()) {
        BN_bn2bin(valPtr(), bytes.data());
    }
    return bytes;
}

std::string QVInt::stringValue() const {
    char* digits = BN_bn2dec(valPtr());
    if (digits == nullptr) {
        ERR_clear_error();
        return {};
    }
    std::string text(digits);
    // The digits were allocated by OpenSSL and must go back through its allocator.
    OPENSSL_free(digits);
    return text;
}

bool operator==(const QVInt& a, const QVInt& b) { return BN_cmp(a.valPtr(), b.valPtr()) == 0; }

// BN_cmp gives a negative, zero or positive int, and comparing it with 0 turns that into an
// ordering.
std::strong_ordering operator<=>(const QVInt& a, const QVInt& b) { return BN_cmp(a.valPtr(), b.valPtr()) <=> 0; }

}  // namespace qvsdk
