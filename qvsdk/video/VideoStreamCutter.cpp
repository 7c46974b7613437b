#include "qvsdk/video/detail/VideoStreamCutter.h"

#include "qvsdk/platform/Console.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <algorithm>

namespace qvsdk {

namespace {
constexpr std::size_t kDataSizeOffset = 28;
constexpr std::size_t kHeaderSizeOffset = 32;
constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint8_t kLineFeed = '\n';

/// One header line as text: ASCII, a byte outside it read as "?", white space and line ends
/// trimmed from both ends.
std::string headerLine(std::span<const std::uint8_t> bytes) {
    std::string line;
    line.reserve(bytes.size());
    for (std::uint8_t byte : bytes) {
        line.push_back(byte < 0x80 ? static_cast<char>(byte) : '?');
    }
    constexpr const char* kWhiteSpace = " \t\r\n\v\f";
    const auto first = line.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = line.find_last_not_of(kWhiteSpace);
    return line.substr(first, last - first + 1);
}
}  // namespace

VideoStreamCutter::VideoStreamCutter(std::string videoID)
    : videoID_(std::move(videoID)), pattern_(frameBytesForVideoID(videoID_)) {}

void VideoStreamCutter::reset() {
    clear();
    httpHeaderParsed_ = false;
    headerBytesTaken_ = 0;
}

void VideoStreamCutter::clear() {
    ++generation_;
    headerLines_.clear();
    responseData_.clear();
    responseData_.shrink_to_fit();
    searchPending_ = false;
}

void VideoStreamCutter::append(std::span<const std::uint8_t> bytes) {
    responseData_.insert(responseData_.end(), bytes.begin(), bytes.end());
}

bool VideoStreamCutter::searchAndParseHeader(Receiver& receiver) {
    const std::uint64_t generation = generation_;
    while (!httpHeaderParsed_) {
        const std::uint8_t lineEnd[] = {kCarriageReturn, kLineFeed};
        const auto end = std::search(responseData_.begin(), responseData_.end(), std::begin(lineEnd), std::end(lineEnd));
        const auto length = static_cast<std::size_t>(end - responseData_.begin());
        if (end == responseData_.end()) {
            // The line so far must still fit, so that a peer that never ends its header is cut off.
            return headerBytesTaken_ + responseData_.size() <= kMaximumAnswerHeaderLength;
        }
        headerBytesTaken_ += length + sizeof lineEnd;
        if (headerBytesTaken_ > kMaximumAnswerHeaderLength) {
            return false;
        }
        std::string line = headerLine(std::span(responseData_).first(length));
        removeFront(length + sizeof lineEnd);
        if (!line.empty()) {
            headerLines_.push_back(std::move(line));
            continue;
        }
        httpHeaderParsed_ = true;
        receiver.headerEnded(headerLines_);
        if (generation != generation_) {
            break;
        }
    }
    return true;
}

void VideoStreamCutter::searchAndParseChunk(Receiver& receiver) {
    const std::uint64_t generation = generation_;
    if (searchPending_) {
        if (!pattern_) {
            keepPatternTail();
            return;
        }
        const auto found = std::search(responseData_.begin(), responseData_.end(), pattern_->begin(), pattern_->end());
        if (found == responseData_.end()) {
            keepPatternTail();
            return;
        }
        const auto offset = static_cast<std::size_t>(found - responseData_.begin());
        console("Correct video ID in broken video stream found %lu bytes away!", static_cast<unsigned long>(offset));
        removeFront(offset);
        searchPending_ = false;
    }
    // A frame is judged by its header as soon as the header is there, and its rest is awaited only
    // when the header validated: every pass consumes bytes or ends the loop. Consumed frames are
    // removed from the front once, when the loop ends.
    std::size_t consumed = 0;
    while (responseData_.size() - consumed >= QVSDKVideoConnectionFrame::kBaseHeaderSize) {
        const std::span<const std::uint8_t> rest = std::span(responseData_).subspan(consumed);
        if (frontHeaderValidates(rest)) {
            const std::uint32_t dataSize = get_uint32(rest.data() + kDataSizeOffset);
            const std::size_t frameSize = std::size_t{get_uint16(rest.data() + kHeaderSizeOffset)} + dataSize;
            if (rest.size() < frameSize) {
                break;
            }
            receiver.frameCut(rest.first(frameSize), dataSize);
            if (generation != generation_) {
                return;
            }
            consumed += frameSize;
            continue;
        }
        console("Data contains invalid video ID!");
        searchPending_ = true;
        // From the second byte on, so that a frame refused for its sizes is passed over.
        const auto begin = responseData_.begin() + static_cast<std::ptrdiff_t>(consumed);
        const auto found =
            pattern_ ? std::search(begin + 1, responseData_.end(), pattern_->begin(), pattern_->end()) : responseData_.end();
        if (found == responseData_.end()) {
            keepPatternTail();
            return;
        }
        const auto offset = static_cast<std::size_t>(found - begin);
        console("Correct video ID in broken video stream found %lu bytes away!", static_cast<unsigned long>(offset));
        consumed += offset;
        searchPending_ = false;
    }
    removeFront(consumed);
}

bool VideoStreamCutter::frontHeaderValidates(std::span<const std::uint8_t> bytes) const {
    const std::span<const std::uint8_t> header = bytes.first(QVSDKVideoConnectionFrame::kBaseHeaderSize);
    const std::uint32_t dataSize = get_uint32(header.data() + kDataSizeOffset);
    const std::uint16_t headerSize = get_uint16(header.data() + kHeaderSizeOffset);
    // The same video ID has the same 16 bytes; comparing them first spares the text comparison for
    // every frame of the stream. What does not match is judged by the frame's own check, which
    // says why on the console.
    const bool sameVideoID = pattern_ && std::equal(pattern_->begin(), pattern_->end(), header.begin());
    if (!sameVideoID || headerSize > QVSDKVideoConnectionFrame::kMaximumHeaderSize) {
        if (!pattern_ || !QVSDKVideoConnectionFrame::data(header, videoID_)) {
            return false;
        }
    }
    // A frame shorter than its own fixed header would be removed by less than what was judged.
    return std::uint64_t{headerSize} + dataSize >= QVSDKVideoConnectionFrame::kBaseHeaderSize &&
           dataSize <= kMaximumFrameDataSize;
}

void VideoStreamCutter::keepPatternTail() {
    if (responseData_.size() > kPatternSize) {
        removeFront(responseData_.size() - kPatternSize);
    }
}

void VideoStreamCutter::removeFront(std::size_t count) {
    const auto rest = responseData_.begin() + static_cast<std::ptrdiff_t>(count);
    const std::size_t kept = responseData_.size() - count;
    if (responseData_.capacity() > kRetainedCapacity && kept < responseData_.capacity() / 4) {
        std::vector<std::uint8_t> smaller;
        smaller.reserve(std::max(kept, kRetainedCapacity));
        smaller.assign(rest, responseData_.end());
        responseData_.swap(smaller);
        return;
    }
    responseData_.erase(responseData_.begin(), rest);
}

}  // namespace qvsdk
