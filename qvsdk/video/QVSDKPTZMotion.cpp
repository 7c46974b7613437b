/*
 * Maps each pan-tilt-zoom move to its wire word and its case name through one table indexed by the
 * enumeration's value. A value outside the enumeration gets an empty pair.
 */
#include "qvsdk/video/QVSDKPTZMotion.h"

#include <cstddef>
#include <iterator>

namespace qvsdk {

namespace {

struct MotionWords {
    std::string_view wire;
    std::string_view caseName;
};

/// The words of each move, in the order of the enumeration's cases.
constexpr MotionWords kMotionWords[] = {
    {"Up", "QVSDKPTZMotionUp"},         {"Down", "QVSDKPTZMotionDown"},
    {"Left", "QVSDKPTZMotionLeft"},     {"Right", "QVSDKPTZMotionRight"},
    {"ZoomIn", "QVSDKPTZMotionZoomIn"}, {"ZoomOut", "QVSDKPTZMotionZoomOut"},
    {"Home", "QVSDKPTZMotionHome"},
};

MotionWords wordsOf(QVSDKPTZMotion motion) {
    const auto index = static_cast<std::size_t>(motion);
    // The table's order must follow the enumeration's. A negative value becomes a huge index after
    // the cast and, like any index past the end, gives two empty words.
    return index < std::size(kMotionWords) ? kMotionWords[index] : MotionWords{};
}

}  // namespace

std::string_view wireWord(QVSDKPTZMotion motion) { return wordsOf(motion).wire; }

std::string_view description(QVSDKPTZMotion motion) { return wordsOf(motion).caseName; }

}  // namespace qvsdk
