#pragma once

#include "qvsdk/QVSDKExport.h"

#include <string_view>

namespace qvsdk {

/// One pan-tilt-zoom move of a camera.
enum class QVSDKPTZMotion {
    QVSDKPTZMotionUp,
    QVSDKPTZMotionDown,
    QVSDKPTZMotionLeft,
    QVSDKPTZMotionRight,
    QVSDKPTZMotionZoomIn,
    QVSDKPTZMotionZoomOut,
    QVSDKPTZMotionHome,
};

/// The word a move is sent as: "Up", "Down", "Left", "Right", "ZoomIn", "ZoomOut" or "Home"; empty for
/// a value outside the enumeration.
QVSDK_EXPORT std::string_view wireWord(QVSDKPTZMotion motion);
/// The case name of a move, as log lines show it ("QVSDKPTZMotionZoomIn"); empty for a value outside
/// the enumeration.
QVSDK_EXPORT std::string_view description(QVSDKPTZMotion motion);

}  // namespace qvsdk
