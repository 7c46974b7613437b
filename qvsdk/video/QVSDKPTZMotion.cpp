#include "qvsdk/video/QVSDKPTZMotion.h"

namespace qvsdk {

std::string_view wireWord(QVSDKPTZMotion motion) {
    switch (motion) {
        case QVSDKPTZMotion::QVSDKPTZMotionUp:
            return "Up";
        case QVSDKPTZMotion::QVSDKPTZMotionDown:
            return "Down";
        case QVSDKPTZMotion::QVSDKPTZMotionLeft:
            return "Left";
        case QVSDKPTZMotion::QVSDKPTZMotionRight:
            return "Right";
        case QVSDKPTZMotion::QVSDKPTZMotionZoomIn:
            return "ZoomIn";
        case QVSDKPTZMotion::QVSDKPTZMotionZoomOut:
            return "ZoomOut";
        case QVSDKPTZMotion::QVSDKPTZMotionHome:
            return "Home";
    }
    return {};
}

std::string_view description(QVSDKPTZMotion motion) {
    switch (motion) {
        case QVSDKPTZMotion::QVSDKPTZMotionUp:
            return "QVSDKPTZMotionUp";
        case QVSDKPTZMotion::QVSDKPTZMotionDown:
            return "QVSDKPTZMotionDown";
        case QVSDKPTZMotion::QVSDKPTZMotionLeft:
            return "QVSDKPTZMotionLeft";
        case QVSDKPTZMotion::QVSDKPTZMotionRight:
            return "QVSDKPTZMotionRight";
        case QVSDKPTZMotion::QVSDKPTZMotionZoomIn:
            return "QVSDKPTZMotionZoomIn";
        case QVSDKPTZMotion::QVSDKPTZMotionZoomOut:
            return "QVSDKPTZMotionZoomOut";
        case QVSDKPTZMotion::QVSDKPTZMotionHome:
            return "QVSDKPTZMotionHome";
    }
    return {};
}

}  // namespace qvsdk
