#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include <nlohmann/json.hpp>

namespace qvsdk {

/// A frame of a segmented stream, whose payload is a JSON document rather than an image.
class QVSDK_EXPORT QVSDKVideoConnectionSegment : public QVSDKVideoConnectionFrame {
public:
    /// Parses the frame at the start of `data` exactly as `QVSDKVideoConnectionFrame::create` does.
    static std::shared_ptr<QVSDKVideoConnectionSegment> create(std::span<const std::uint8_t> data,
                                                               bool usesSegmentation = false);

    /** @{ */
    /// The JSON object read from the payload; null until one is set.
    const nlohmann::json& segmentData() const { return segmentData_; }
    void setSegmentData(nlohmann::json segmentData) { segmentData_ = std::move(segmentData); }
    /** @} */

private:
    QVSDKVideoConnectionSegment() = default;

    nlohmann::json segmentData_;
};

}  // namespace qvsdk
