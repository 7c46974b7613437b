/*
 * Produces binary frame bodies and extension blocks for tests, writing every number little-endian
 * through appendLittleEndian. The block helpers return byte vectors that a test hands to
 * VideoFrameBuilder::block. The setters only store values, and build assembles header, blocks,
 * zero padding and payload in one pass, so the setters may be called in any order.
 */
#include "support/VideoFrameBuilder.h"

#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <algorithm>
#include <stdexcept>

namespace qvsdk::test {

namespace {
std::vector<std::uint8_t> videoIDBytes(const std::string& videoID) {
    // frameBytesForVideoID gives nothing for text it cannot read as a GUID; that case becomes
    // std::invalid_argument here.
    const auto bytes = frameBytesForVideoID(videoID);
    if (!bytes) {
        throw std::invalid_argument("not a GUID: " + videoID);
    }
    return {bytes->begin(), bytes->end()};
}
}  // namespace

void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i takes bits 8i upward: value 0x1234 with size 2 appends 34 12.
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::vector<std::uint8_t> sizeBlock(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t cropLeft,
                                    std::uint32_t cropTop, std::uint32_t cropRight, std::uint32_t cropBottom,
                                    std::uint32_t destinationWidth, std::uint32_t destinationHeight,
                                    std::uint32_t resamplingTag) {
    std::vector<std::uint8_t> block;
    for (std::uint32_t value : {sourceWidth, sourceHeight, cropLeft, cropTop, cropRight, cropBottom, destinationWidth,
                                destinationHeight, resamplingTag}) {
        appendLittleEndian(block, value, 4);
    }
    // Nine words take 36 bytes; the rest, up to 48, is 0xEE.
    block.resize(48, 0xEE);
    return block;
}

std::vector<std::uint8_t> eventBlock(std::uint32_t current, std::uint32_t changed) {
    std::vector<std::uint8_t> block;
    appendLittleEndian(block, current, 4);
    appendLittleEndian(block, changed, 4);
    return block;
}

std::vector<std::uint8_t> sizedBlock(std::uint32_t length) {
    std::vector<std::uint8_t> block;
    appendLittleEndian(block, length, 4);
    // A length below 4 still yields the four bytes of the length word, so sizedBlock(2) is 4 bytes
    // declaring 2. sizedBlock(10) is the word plus six bytes of 0xEE.
    block.resize(std::max<std::size_t>(length, 4), 0xEE);
    return block;
}

std::vector<std::uint8_t> streamInfoBlock(const std::string& dataType) {
    std::vector<std::uint8_t> block(52, 0);
    std::fill_n(block.begin(), 20, 0xEE);
    // Twenty bytes of 0xEE come first, then dataType cut at 32 bytes, then zeros up to 52.
    std::copy_n(dataType.begin(), std::min<std::size_t>(dataType.size(), 32), block.begin() + 20);
    return block;
}

std::vector<std::uint8_t> carouselBlock(std::uint32_t size, std::uint32_t version, const std::string& videoID) {
    std::vector<std::uint8_t> block;
    appendLittleEndian(block, size, 4);
    appendLittleEndian(block, version, 4);
    const auto id = videoIDBytes(videoID);
    block.insert(block.end(), id.begin(), id.end());
    return block;
}

VideoFrameBuilder& VideoFrameBuilder::videoID(std::string videoID) {
    videoID_ = std::move(videoID);
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::timestampMs(std::uint64_t timestamp) {
    timestamp_ = timestamp;
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::frameNumber(std::uint32_t frameNumber) {
    frameNumber_ = frameNumber;
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::flags(std::uint16_t flags) {
    flags_ = flags;
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::block(const std::vector<std::uint8_t>& block) {
    blocks_.insert(blocks_.end(), block.begin(), block.end());
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::payload(std::vector<std::uint8_t> payload) {
    payload_ = std::move(payload);
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::headerSize(std::uint16_t headerSize) {
    headerSize_ = headerSize;
    return *this;
}
VideoFrameBuilder& VideoFrameBuilder::dataSize(std::uint32_t dataSize) {
    dataSize_ = dataSize;
    return *this;
}

std::vector<std::uint8_t> VideoFrameBuilder::build() const {
    // The default counts the 36 fixed bytes and every block added, so one 48-byte location block
    // gives 84.
    const std::size_t headerSize = headerSize_.value_or(static_cast<std::uint16_t>(36 + blocks_.size()));
    std::vector<std::uint8_t> frame = videoIDBytes(videoID_);
    appendLittleEndian(frame, timestamp_, 8);
    appendLittleEndian(frame, frameNumber_, 4);
    appendLittleEndian(frame, dataSize_.value_or(static_cast<std::uint32_t>(payload_.size())), 4);
    // Header size and data size are written as given even when they disagree with the bytes that
    // follow, so a test can make them disagree.
    appendLittleEndian(frame, headerSize, 2);
    appendLittleEndian(frame, flags_, 2);
    frame.insert(frame.end(), blocks_.begin(), blocks_.end());
    // Pads with zeros when the header size exceeds what was written: header size 100 with one
    // 48-byte block adds 16 zeros. A smaller header size removes nothing.
    frame.resize(std::max(headerSize, frame.size()), 0);
    frame.insert(frame.end(), payload_.begin(), payload_.end());
    return frame;
}

}  // namespace qvsdk::test
