#pragma once

#include <cstdint>
#include <string_view>

namespace qvsdk {

/// Domain of the errors the stream commands raise themselves, before or after the exchange.
inline constexpr std::string_view QVSDKVideoCommandErrorDomain = "QVSDKVideoCommandErrorDomain";

/// Codes of `QVSDKVideoCommandErrorDomain`.
enum class QVSDKVideoCommandError : std::int64_t {
    /// A "RequestStream" reply lacks what the video connection is made from (the description names it).
    incompleteStreamReply = 1,
    /// "CloseStream" is due for a video connection that has no video ID.
    missingVideoID = 2,
    /// A preset move for a preset without a display name.
    missingPresetName = 3,
    /// A move by a `QVSDKPTZMotion` value that is none of its seven cases.
    unknownPTZMotion = 4,
};

}  // namespace qvsdk
