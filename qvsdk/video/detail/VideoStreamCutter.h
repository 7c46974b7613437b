#pragma once

#include "qvsdk/QVSDKExport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvsdk {

/// The receiving side of one video socket without the socket: it collects the received bytes,
/// takes the answer header apart line by line and then cuts the binary frames of one stream out of
/// the byte stream, searching for the stream's video ID again when the bytes stop making sense.
///
/// Every bound is fixed: while the header lasts at most `kMaximumAnswerHeaderLength` bytes are
/// taken; a frame is awaited only behind a header that validated, which limits what is kept to one
/// frame of at most `kMaximumFrameDataSize` payload bytes plus one read; while a search is pending
/// at most 16 bytes are kept.
class QVSDK_EXPORT VideoStreamCutter {
public:
    /// Receives what the cutter finds. A receiver may `reset()` or `clear()` the cutter from inside
    /// a call; the cutter then stops at once.
    class Receiver {
    public:
        virtual ~Receiver() = default;
        /// The blank line ended the answer header.
        virtual void headerEnded(const std::vector<std::string>& headerLines) = 0;
        /// A frame of the stream that validated: `frame` is exactly its header size + data size bytes.
        virtual void frameCut(std::span<const std::uint8_t> frame, std::uint32_t dataSize) = 0;
    };

    /// The largest payload a frame may announce (32 MiB, above the largest JPEG a camera sends); a
    /// frame announcing more fails validation.
    static constexpr std::uint32_t kMaximumFrameDataSize = 32 * 1024 * 1024;
    /// The most bytes an answer header may take, its line ends included.
    static constexpr std::size_t kMaximumAnswerHeaderLength = 64 * 1024;
    /// The length of the resynchronisation pattern: a video ID in frame byte order.
    static constexpr std::size_t kPatternSize = 16;
    /// The room the received bytes keep once a large frame has gone (1 MiB, about the largest JPEG of
    /// a 4K camera): a buffer that grew beyond it is given back when it holds less than a quarter of
    /// its room, so that one large frame does not hold its memory for the life of the connection
    /// while a stream of ordinary frames grows the buffer once.
    static constexpr std::size_t kRetainedCapacity = 1024 * 1024;

    /// A cutter for the stream `videoID`. A text that is no GUID gives no pattern: no frame
    /// validates, and a search keeps only the last 16 bytes received.
    explicit VideoStreamCutter(std::string videoID);

    /// A new answer: the header starts again, received bytes and the search are dropped.
    void reset();
    /// Drops the header lines, the received bytes and the search.
    void clear();

    /// Appends received bytes.
    void append(std::span<const std::uint8_t> bytes);
    /// Takes complete header lines while the header lasts; stops at the blank line (after telling
    /// the receiver) or when no line end is left. Returns false when the header outgrew its bound.
    bool searchAndParseHeader(Receiver& receiver);
    /// Once the header has ended: delivers every frame at the front, searching for the video ID
    /// where the bytes do not validate, and keeps the rest for the next read.
    void searchAndParseChunk(Receiver& receiver);

    /** @{ */
    /// Whether the answer header has ended, its lines, and the bytes received and not yet delivered.
    bool httpHeaderParsed() const { return httpHeaderParsed_; }
    const std::vector<std::string>& headerLines() const { return headerLines_; }
    const std::vector<std::uint8_t>& responseData() const { return responseData_; }
    /** @} */
    /// True while a resynchronisation search waits for more bytes.
    bool searchPending() const { return searchPending_; }

private:
    /// True when the first 36 of `bytes` are the header of a frame of this stream, with an
    /// acceptable header size and a length that covers its own header and stays within the bound.
    bool frontHeaderValidates(std::span<const std::uint8_t> bytes) const;
    /// Keeps only the last `kPatternSize` bytes.
    void keepPatternTail();
    /// Removes consumed bytes, giving memory back as `kRetainedCapacity` says.
    void removeFront(std::size_t count);

    std::string videoID_;
    std::optional<std::array<std::uint8_t, kPatternSize>> pattern_;  // the video ID in frame byte order
    bool httpHeaderParsed_ = false;
    std::size_t headerBytesTaken_ = 0;
    std::vector<std::string> headerLines_;
    std::vector<std::uint8_t> responseData_;
    bool searchPending_ = false;
    std::uint64_t generation_ = 0;  // changes with every reset or clear
};

}  // namespace qvsdk
