#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/EdgeInsets.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/Rect.h"
#include "qvsdk/platform/Size.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvsdk {

/// The extension flags of a frame header: each set bit announces one extension block after the
/// 36-byte header, in ascending bit order. Bits 0x0100 to 0x8000 announce nothing.
enum QVSDKFrameExtensionFlag : std::uint16_t {
    /// 48 bytes: source width and height, crop left, top, right, bottom, destination width and
    /// height, resampling tag (u32 each), 12 bytes unused.
    QVSDKFrameExtensionFlagSize = 0x0001,
    /// 8 bytes: current and changed live events.
    QVSDKFrameExtensionFlagLiveEvents = 0x0002,
    /// 8 bytes: current and changed playback events.
    QVSDKFrameExtensionFlagPlaybackEvents = 0x0004,
    /// As long as its first u32 says.
    QVSDKFrameExtensionFlagSizedBlock = 0x0008,
    /// 8 bytes.
    QVSDKFrameExtensionFlagBlock8 = 0x0010,
    /// 48 bytes: the location block of an uploaded frame.
    QVSDKFrameExtensionFlagLocation = 0x0020,
    /// 52 bytes: 20 bytes unused, then the stream's data type as NUL-terminated UTF-8 in 32 bytes.
    QVSDKFrameExtensionFlagStreamInfo = 0x0040,
    /// 24 bytes: u32 size, u32 version, the carousel's current video ID.
    QVSDKFrameExtensionFlagCarousel = 0x0080,
};

/// One binary video frame, parsed: a 36-byte little-endian header (video ID, time stamp in
/// milliseconds since 1970, frame number, data size, header size, extension flags), the extension
/// blocks its flags announce, and a JPEG payload at the header-size offset.
class QVSDK_EXPORT QVSDKVideoConnectionFrame {
public:
    /// A point in time.
    using Date = std::chrono::system_clock::time_point;

    /// Size of the fixed part of a frame header.
    static constexpr std::size_t kBaseHeaderSize = 36;
    /// The largest header size a frame of an expected stream may announce.
    static constexpr std::size_t kMaximumHeaderSize = 256;

    /// Parses the frame at the start of `data`; bytes after the frame are ignored. Always yields a
    /// frame: what is missing keeps its zero or absent value, and nothing outside `data` is read.
    /// With `usesSegmentation` the blocks 0x0008 to 0x0040 are passed over and the stream-info
    /// block is read, and the payload of a "JSON" stream is not decoded as an image.
    static std::shared_ptr<QVSDKVideoConnectionFrame> create(std::span<const std::uint8_t> data,
                                                             bool usesSegmentation = false);

    /// True when `data` holds a whole frame at its start: more than 36 bytes, and at least header
    /// size + data size bytes.
    static bool dataContainsCompleteFrame(std::span<const std::uint8_t> data);

    /// True when the frame at the start of `data` belongs to the stream `matchesVideoID` (compared
    /// ignoring case; a text that is not a GUID, or none, never matches) and announces a header size
    /// of at most 256. Meant for a buffer that holds a whole frame; one shorter than the 36-byte
    /// header never matches.
    static bool data(std::span<const std::uint8_t> data, std::optional<std::string_view> matchesVideoID);

    virtual ~QVSDKVideoConnectionFrame() = default;
    QVSDKVideoConnectionFrame(const QVSDKVideoConnectionFrame&) = delete;
    QVSDKVideoConnectionFrame& operator=(const QVSDKVideoConnectionFrame&) = delete;

    /// The frame's video ID as upper-case GUID text.
    const std::string& videoID() const { return videoID_; }
    /** @{ */
    /// The time stamp as a date.
    Date timestamp() const { return timestamp_; }
    void setTimestamp(Date timestamp) { timestamp_ = timestamp; }
    /** @} */
    /// The time stamp field as read: milliseconds since 1970-01-01 00:00 UTC.
    std::int64_t timestamp_ms() const { return timestamp_ms_; }
    /// The frame number field.
    std::uint64_t frameNumber() const { return frameNumber_; }
    /// The extension flags field (`QVSDKFrameExtensionFlag` bits).
    std::uint16_t headerExtensionFlags() const { return headerExtensionFlags_; }

    /// From the size block; zero without one.
    Size sourceSize() const { return sourceSize_; }
    /** @{ */
    /// The crop of the source picture, the size the server scaled it to, and its resampling tag; zero
    /// without a size block.
    EdgeInsets sourceCrop() const { return sourceCrop_; }
    Size destinationSize() const { return destinationSize_; }
    std::uint64_t resamplingTag() const { return resamplingTag_; }
    /** @} */

    /// From the event blocks; 0 without them.
    std::uint32_t currentLiveEvents() const { return currentLiveEvents_; }
    /** @{ */
    /// The changed live events, and the current and changed playback events; 0 without the blocks.
    std::uint32_t changedLiveEvents() const { return changedLiveEvents_; }
    std::uint32_t currentPlaybackEvents() const { return currentPlaybackEvents_; }
    std::uint32_t changedPlaybackEvents() const { return changedPlaybackEvents_; }
    /** @} */

    /** @{ */
    /// The decoded payload; none when the frame has no payload or it does not decode.
    const std::shared_ptr<Image>& image() const { return image_; }
    void setImage(std::shared_ptr<Image> image) { image_ = std::move(image); }
    /** @} */

    /** @{ */
    /// Whether the frame was parsed as part of a segmented stream.
    bool usesSegmentation() const { return usesSegmentation_; }
    void setUsesSegmentation(bool usesSegmentation) { usesSegmentation_ = usesSegmentation; }
    /** @} */

    /** @{ */
    /// The carousel's current video ID; none without a carousel block.
    const std::optional<std::string>& carouselVideoID() const { return carouselVideoID_; }
    void setCarouselVideoID(std::optional<std::string> carouselVideoID) { carouselVideoID_ = std::move(carouselVideoID); }
    /** @} */

    /** @{ */
    /// The stream's data type from the stream-info block; none without it.
    const std::optional<std::string>& segmentationDataType() const { return segmentationDataType_; }
    void setSegmentationDataType(std::optional<std::string> segmentationDataType) {
        segmentationDataType_ = std::move(segmentationDataType);
    }
    /** @} */

    /** @{ */
    /// Whether the extension flags announce the size, live events, playback events, stream-info or
    /// carousel block.
    bool hasSizeInformation() const { return hasFlag(QVSDKFrameExtensionFlagSize); }
    bool hasLiveInformation() const { return hasFlag(QVSDKFrameExtensionFlagLiveEvents); }
    bool hasPlaybackInformation() const { return hasFlag(QVSDKFrameExtensionFlagPlaybackEvents); }
    bool hasFrameHeaderStreamInfo() const { return hasFlag(QVSDKFrameExtensionFlagStreamInfo); }
    bool hasCarouselInformation() const { return hasFlag(QVSDKFrameExtensionFlagCarousel); }
    /** @} */
    /// True when the stream's data type is exactly "JSON".
    bool isSegmentedStream() const { return segmentationDataType_ == "JSON"; }
    /// The crop rectangle in source pixels: origin at crop left and top, size up to crop right and bottom.
    Rect sourceRect() const;

protected:
    QVSDKVideoConnectionFrame() = default;
    /// Fills the fields from the frame at the start of `data`.
    void parse(std::span<const std::uint8_t> data);

private:
    bool hasFlag(QVSDKFrameExtensionFlag flag) const { return (headerExtensionFlags_ & flag) != 0; }

    std::string videoID_;
    Date timestamp_{};
    std::int64_t timestamp_ms_ = 0;
    std::uint64_t frameNumber_ = 0;
    std::uint16_t headerExtensionFlags_ = 0;
    Size sourceSize_;
    EdgeInsets sourceCrop_;
    Size destinationSize_;
    std::uint64_t resamplingTag_ = 0;
    std::uint32_t currentLiveEvents_ = 0;
    std::uint32_t changedLiveEvents_ = 0;
    std::uint32_t currentPlaybackEvents_ = 0;
    std::uint32_t changedPlaybackEvents_ = 0;
    std::shared_ptr<Image> image_;
    bool usesSegmentation_ = false;
    std::optional<std::string> carouselVideoID_;
    std::optional<std::string> segmentationDataType_;
};

}  // namespace qvsdk
