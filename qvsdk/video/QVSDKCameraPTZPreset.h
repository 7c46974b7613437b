#pragma once

#include "qvsdk/QVSDKExport.h"

#include <compare>
#include <memory>
#include <optional>
#include <string>

namespace qvsdk {

/// A stored camera position that the host application fills in. A preset move sends its display name.
class QVSDK_EXPORT QVSDKCameraPTZPreset {
public:
    /// A preset with neither identifier nor display name.
    static std::shared_ptr<QVSDKCameraPTZPreset> create();

    /** @{ */
    /// The preset's identifier; never sent.
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
    /** @} */
    /** @{ */
    /// The preset's name, the position a preset move asks for.
    const std::optional<std::string>& displayName() const { return displayName_; }
    void setDisplayName(std::optional<std::string> displayName) { displayName_ = std::move(displayName); }
    /** @} */

    /// "QVSDKCameraPTZPreset <address> ID: <identifier> name: <display name>", "(null)" for an absent
    /// field.
    std::string description() const;
    /// Orders by display name without regard to ASCII letter case; an absent name counts as empty.
    std::weak_ordering compare(const QVSDKCameraPTZPreset& other) const;

protected:
    QVSDKCameraPTZPreset() = default;

private:
    std::optional<std::string> identifier_;
    std::optional<std::string> displayName_;
};

}  // namespace qvsdk
