/*
 * Builds error values, renders them as log text and compares them, recursing down the
 * underlying-error chain in both debugDescription and operator==. isEmpty also needs no user
 * information, so a description alone makes an error non-empty.
 */
#include "qvsdk/platform/QVSDKError.h"

namespace qvsdk {

QVSDKError::QVSDKError(std::string domain, std::int64_t code, std::optional<std::string> localizedDescription,
                       std::shared_ptr<const QVSDKError> underlyingError)
    : domain_(std::move(domain)),
      code_(code),
      localizedDescription_(std::move(localizedDescription)),
      underlyingError_(std::move(underlyingError)) {}

bool QVSDKError::isEmpty() const { return domain_.empty() && code_ == 0 && !hasUserInfo(); }

std::string QVSDKError::debugDescription() const {
    std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_);
    if (localizedDescription_) {
        text += " \"" + *localizedDescription_ + "\"";
    }
    if (underlyingError_) {
        // Each nested level adds its own parentheses.
        text += " UnderlyingError=(" + underlyingError_->debugDescription() + ")";
    }
    return text;
}

bool operator==(const QVSDKError& a, const QVSDKError& b) {
    if (a.domain_ != b.domain_ || a.code_ != b.code_ || a.localizedDescription_ != b.localizedDescription_) {
        return false;
    }
    // With either underlying error null, they are equal only when both are null; otherwise they
    // are compared by value, not by pointer.
    if (!a.underlyingError_ || !b.underlyingError_) {
        return a.underlyingError_ == b.underlyingError_;
    }
    return *a.underlyingError_ == *b.underlyingError_;
}

}  // namespace qvsdk
