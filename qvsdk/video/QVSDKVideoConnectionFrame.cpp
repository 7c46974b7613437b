#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "qvsdk/platform/Console.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace qvsdk {

namespace {
// Offsets of the fields of the fixed header.
constexpr std::size_t kTimestampOffset = 16;
constexpr std::size_t kFrameNumberOffset = 24;
constexpr std::size_t kDataSizeOffset = 28;
constexpr std::size_t kHeaderSizeOffset = 32;
constexpr std::size_t kExtensionFlagsOffset = 34;

// Sizes of the extension blocks.
constexpr std::size_t kSizeBlockSize = 48;
constexpr std::size_t kEventBlockSize = 8;
constexpr std::size_t kBlock8Size = 8;
constexpr std::size_t kLocationBlockSize = 48;
constexpr std::size_t kStreamInfoSkippedSize = 20;
constexpr std::size_t kStreamInfoTextSize = 32;
constexpr std::size_t kCarouselBlockSize = 24;

/// A cursor over the extension blocks that hands out a block only when it lies wholly inside the
/// header. A block that does not fit is not read, but the cursor still moves past it, so that the
/// blocks after it do not fit either.
class BlockCursor {
public:
    BlockCursor(std::span<const std::uint8_t> header, std::size_t position) : header_(header), position_(position) {}

    /// The `size` bytes at the cursor, or none when they do not fit; the cursor moves past them.
    const std::uint8_t* take(std::size_t size) {
        const std::uint8_t* block = peek(size);
        skip(size);
        return block;
    }
    /// The `size` bytes at the cursor, or none when they do not fit; the cursor stays.
    const std::uint8_t* peek(std::size_t size) const {
        const bool fits = position_ <= header_.size() && size <= header_.size() - position_;
        return fits ? header_.data() + position_ : nullptr;
    }
    void skip(std::uint64_t size) {
        position_ = size > std::numeric_limits<std::size_t>::max() - position_
                        ? std::numeric_limits<std::size_t>::max()
                        : position_ + static_cast<std::size_t>(size);
    }

private:
    std::span<const std::uint8_t> header_;
    std::size_t position_;
};

QVSDKVideoConnectionFrame::Date dateFromMilliseconds(std::int64_t milliseconds) {
    using Date = QVSDKVideoConnectionFrame::Date;
    using std::chrono::duration_cast;
    // Dates beyond the clock's range stand at its ends.
    constexpr auto limit = duration_cast<std::chrono::milliseconds>(Date::duration::max()).count();
    if (milliseconds > limit) {
        return Date::max();
    }
    if (milliseconds < -limit) {
        return Date::min();
    }
    return Date(duration_cast<Date::duration>(std::chrono::milliseconds(milliseconds)));
}

// The NUL-terminated text of at most `size` bytes at `bytes`.
std::string boundedText(const std::uint8_t* bytes, std::size_t size) {
    const auto* end = std::find(bytes, bytes + size, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}
}  // namespace

std::shared_ptr<QVSDKVideoConnectionFrame> QVSDKVideoConnectionFrame::create(std::span<const std::uint8_t> data,
                                                                             bool usesSegmentation) {
    // One allocation for the frame and its count: a stream makes one frame per frame received.
    struct Made : QVSDKVideoConnectionFrame {};
    std::shared_ptr<QVSDKVideoConnectionFrame> frame = std::make_shared<Made>();
    frame->setUsesSegmentation(usesSegmentation);
    frame->parse(data);
    return frame;
}

bool QVSDKVideoConnectionFrame::dataContainsCompleteFrame(std::span<const std::uint8_t> data) {
    if (data.size() <= kBaseHeaderSize) {
        return false;
    }
    const std::uint64_t frameSize =
        std::uint64_t{get_uint16(data.data() + kHeaderSizeOffset)} + get_uint32(data.data() + kDataSizeOffset);
    return data.size() >= frameSize;
}

bool QVSDKVideoConnectionFrame::data(std::span<const std::uint8_t> data,
                                     std::optional<std::string_view> matchesVideoID) {
    if (data.size() < kBaseHeaderSize) {
        return false;
    }
    const auto expected = matchesVideoID ? frameBytesForVideoID(*matchesVideoID) : std::nullopt;
    if (!expected || !std::equal(expected->begin(), expected->end(), data.begin())) {
        console("Frame video ID validation failed");
        return false;
    }
    const int headerSize = get_uint16(data.data() + kHeaderSizeOffset);
    if (headerSize > static_cast<int>(kMaximumHeaderSize)) {
        console("Frame header size validation failed. Header was %d", headerSize);
        return false;
    }
    return true;
}

void QVSDKVideoConnectionFrame::parse(std::span<const std::uint8_t> data) {
    // A buffer too short for the fixed header reads as if zero bytes followed it.
    std::array<std::uint8_t, kBaseHeaderSize> fixed{};
    std::copy_n(data.begin(), std::min(data.size(), fixed.size()), fixed.begin());

    videoID_ = videoIDFromFrameBytes(fixed.data());
    timestamp_ms_ = get_int64(fixed.data() + kTimestampOffset);
    timestamp_ = dateFromMilliseconds(timestamp_ms_);
    frameNumber_ = get_uint32(fixed.data() + kFrameNumberOffset);
    const std::uint32_t dataSize = get_uint32(fixed.data() + kDataSizeOffset);
    const std::uint16_t headerSize = get_uint16(fixed.data() + kHeaderSizeOffset);
    headerExtensionFlags_ = get_uint16(fixed.data() + kExtensionFlagsOffset);

    sourceSize_ = {};
    sourceCrop_ = {};
    destinationSize_ = {};
    // Blocks are read only where they lie inside both the header and the buffer.
    BlockCursor blocks(data.first(std::min<std::size_t>(headerSize, data.size())), kBaseHeaderSize);

    if (hasSizeInformation()) {
        if (const std::uint8_t* block = blocks.take(kSizeBlockSize)) {
            sourceSize_ = {double(get_uint32(block)), double(get_uint32(block + 4))};
            sourceCrop_.left = get_uint32(block + 8);
            sourceCrop_.top = get_uint32(block + 12);
            sourceCrop_.right = get_uint32(block + 16);
            sourceCrop_.bottom = get_uint32(block + 20);
            destinationSize_ = {double(get_uint32(block + 24)), double(get_uint32(block + 28))};
            resamplingTag_ = get_uint32(block + 32);
        }
    }
    if (hasLiveInformation()) {
        if (const std::uint8_t* block = blocks.take(kEventBlockSize)) {
            currentLiveEvents_ = get_uint32(block);
            changedLiveEvents_ = get_uint32(block + 4);
        }
    }
    if (hasPlaybackInformation()) {
        if (const std::uint8_t* block = blocks.take(kEventBlockSize)) {
            currentPlaybackEvents_ = get_uint32(block);
            changedPlaybackEvents_ = get_uint32(block + 4);
        }
    }
    // Without segmentation the blocks 0x0008 to 0x0040 are not passed over, and a carousel block is
    // read right after the event blocks.
    if (usesSegmentation_) {
        if (hasFlag(QVSDKFrameExtensionFlagSizedBlock)) {
            const std::uint8_t* length = blocks.peek(4);
            blocks.skip(length != nullptr ? get_uint32(length) : 4);
        }
        if (hasFlag(QVSDKFrameExtensionFlagBlock8)) {
            blocks.skip(kBlock8Size);
        }
        if (hasFlag(QVSDKFrameExtensionFlagLocation)) {
            blocks.skip(kLocationBlockSize);
        }
        if (hasFrameHeaderStreamInfo()) {
            if (const std::uint8_t* block = blocks.take(kStreamInfoSkippedSize + kStreamInfoTextSize)) {
                segmentationDataType_ = boundedText(block + kStreamInfoSkippedSize, kStreamInfoTextSize);
            }
        }
    }
    if (hasCarouselInformation()) {
        if (const std::uint8_t* block = blocks.take(kCarouselBlockSize)) {
            console("size: %u", get_uint32(block));
            console("version: %u", get_uint32(block + 4));
            carouselVideoID_ = videoIDFromFrameBytes(block + 8);
        }
    }

    if (dataSize == 0) {
        return;
    }
    if (data.size() < std::uint64_t{headerSize} + dataSize) {
        console("Video %s got too little data although previos check indicated it should be enough?!",
                videoID_.c_str());
        return;
    }
    // The payload of a segmented stream is a JSON document, which the receiver reads itself.
    if (usesSegmentation_ && isSegmentedStream()) {
        return;
    }
    std::string whyNot;
    image_ = Image::fromJPEG(data.subspan(headerSize, dataSize), &whyNot);
    if (!image_) {
        console("Video %s got invalid image", videoID_.c_str());
        console("Video %s image not decoded: %s", videoID_.c_str(), whyNot.c_str());
    }
}

Rect QVSDKVideoConnectionFrame::sourceRect() const {
    return {{sourceCrop_.left, sourceCrop_.top},
            {sourceCrop_.right - sourceCrop_.left, sourceCrop_.bottom - sourceCrop_.top}};
}

}  // namespace qvsdk
