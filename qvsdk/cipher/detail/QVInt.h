#pragma once

#include "qvsdk/QVSDKExport.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// OpenSSL's own forward declaration of its big number type.
typedef struct bignum_st BIGNUM;

namespace qvsdk {

/// A non-negative integer of any size on an OpenSSL BIGNUM.
///
/// A QVInt is immutable and always holds a value. Copies share that value; it is wiped and freed
/// (`BN_clear_free`) when the last copy goes away, so private values do not linger in memory.
/// Moving copies too, so that no QVInt is ever left without a value.
///
/// The factories and `pow` give none when the big number library fails (memory exhausted, a zero
/// modulus, an impossible request).
class QVSDK_EXPORT QVInt {
public:
    /// A random integer of exactly 8 × `numberOfBytes` bits: the most significant bit set, the least
    /// significant bit free. None for 0 bytes.
    static std::optional<QVInt> randomWithNumberOfBytes(std::uint32_t numberOfBytes);
    /// The integer whose value is the low 32 bits of `value` read as unsigned.
    static std::optional<QVInt> withSI(std::int64_t value);
    /// A copy of `value`; none for a null pointer.
    static std::optional<QVInt> withValue(const BIGNUM* value);
    /// `data` read as an unsigned big-endian number; no bytes give 0.
    static std::optional<QVInt> withData(std::span<const std::uint8_t> data);

    /** @{ */
    /// Copies the value.
    QVInt(const QVInt&) = default;
    QVInt& operator=(const QVInt&) = default;
    /** @} */
    ~QVInt() = default;

    /// This value raised to `exponent`, modulo `modulus`.
    std::optional<QVInt> pow(const QVInt& exponent, const QVInt& modulus) const;
    /// This value minus `other`; none when `other` is the greater.
    std::optional<QVInt> minus(const QVInt& other) const;

    /// The minimal big-endian bytes of the value: (significant bits + 7) / 8 of them; 0 gives none.
    std::vector<std::uint8_t> data() const;
    /// The value in decimal digits; empty only when the library fails.
    std::string stringValue() const;
    /// The same as `stringValue()`.
    std::string description() const { return stringValue(); }
    /// The BIGNUM itself, lent for the duration of a call.
    const BIGNUM* valPtr() const { return value_.get(); }

    /** @{ */
    /// Compares the values as numbers.
    friend QVSDK_EXPORT bool operator==(const QVInt& a, const QVInt& b);
    friend QVSDK_EXPORT std::strong_ordering operator<=>(const QVInt& a, const QVInt& b);
    /** @} */

private:
    /// Takes ownership of `value`, which must not be null.
    explicit QVInt(BIGNUM* value);

    std::shared_ptr<BIGNUM> value_;
};

}  // namespace qvsdk
