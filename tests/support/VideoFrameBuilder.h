#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {

/// The video ID test frames carry unless told otherwise.
inline const std::string kTestVideoID = "00112233-4455-6677-8899-AABBCCDDEEFF";

/// Appends `value` little-endian in `size` bytes.
void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t size);

/// Extension blocks as a frame carries them.
std::vector<std::uint8_t> sizeBlock(std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t cropLeft,
                                    std::uint32_t cropTop, std::uint32_t cropRight, std::uint32_t cropBottom,
                                    std::uint32_t destinationWidth, std::uint32_t destinationHeight,
                                    std::uint32_t resamplingTag);
std::vector<std::uint8_t> eventBlock(std::uint32_t current, std::uint32_t changed);
/// A block whose first word is `length`, filled with 0xEE up to that length.
std::vector<std::uint8_t> sizedBlock(std::uint32_t length);
std::vector<std::uint8_t> streamInfoBlock(const std::string& dataType);
std::vector<std::uint8_t> carouselBlock(std::uint32_t size, std::uint32_t version, const std::string& videoID);

/// Builds one binary video frame. By default the header size is 36 plus the blocks' sizes and the
/// data size is the payload's length; either can be set to another value.
class VideoFrameBuilder {
public:
    VideoFrameBuilder& videoID(std::string videoID);
    VideoFrameBuilder& timestampMs(std::uint64_t timestamp);
    VideoFrameBuilder& frameNumber(std::uint32_t frameNumber);
    VideoFrameBuilder& flags(std::uint16_t flags);
    /// Appends an extension block after those already added.
    VideoFrameBuilder& block(const std::vector<std::uint8_t>& block);
    VideoFrameBuilder& payload(std::vector<std::uint8_t> payload);
    VideoFrameBuilder& headerSize(std::uint16_t headerSize);
    VideoFrameBuilder& dataSize(std::uint32_t dataSize);

    /// The frame: header, blocks, zero bytes up to the header size, payload. A header size smaller
    /// than the header and blocks take leaves them whole, and the payload follows them.
    std::vector<std::uint8_t> build() const;

private:
    std::string videoID_ = kTestVideoID;
    std::uint64_t timestamp_ = 0;
    std::uint32_t frameNumber_ = 0;
    std::uint16_t flags_ = 0;
    std::vector<std::uint8_t> blocks_;
    std::vector<std::uint8_t> payload_;
    std::optional<std::uint16_t> headerSize_;
    std::optional<std::uint32_t> dataSize_;
};

}  // namespace qvsdk::test
