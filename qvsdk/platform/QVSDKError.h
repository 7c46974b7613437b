#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvsdk {

/// An error object: a domain text, an integer code, an optional localized description and an
/// optional underlying error. Failures reach callers as values of this type, never as exceptions.
class QVSDK_EXPORT QVSDKError {
public:
    /// The empty error object: domain "", code 0, no description, no underlying error.
    QVSDKError() = default;
    /// An error of `domain` with `code`, an optional description and an optional underlying error.
    QVSDKError(std::string domain, std::int64_t code,
               std::optional<std::string> localizedDescription = std::nullopt,
               std::shared_ptr<const QVSDKError> underlyingError = nullptr);

    /// The empty error object.
    static QVSDKError emptyError() { return QVSDKError(); }

    /// The error domain: which part of the system the code belongs to.
    const std::string& domain() const { return domain_; }
    /// The code within the domain.
    std::int64_t code() const { return code_; }
    /// The description stored in the error's user information, if any.
    const std::optional<std::string>& localizedDescription() const { return localizedDescription_; }
    /// The lower-level error that caused this one, if any.
    const std::shared_ptr<const QVSDKError>& underlyingError() const { return underlyingError_; }

    /// True for the empty error object (no domain, code 0, no user information).
    bool isEmpty() const;
    /// True when the error has no user information (neither description nor underlying error).
    bool hasUserInfo() const { return localizedDescription_.has_value() || underlyingError_ != nullptr; }

    /// A one-line text for logs: "Error Domain=<domain> Code=<code> "<description>"".
    std::string debugDescription() const;

    /// Equal when domain, code, description and underlying error are equal.
    friend QVSDK_EXPORT bool operator==(const QVSDKError& a, const QVSDKError& b);

private:
    std::string domain_;
    std::int64_t code_ = 0;
    std::optional<std::string> localizedDescription_;
    std::shared_ptr<const QVSDKError> underlyingError_;
};

}  // namespace qvsdk
