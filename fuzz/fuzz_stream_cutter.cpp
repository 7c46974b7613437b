// Feeds arbitrary bytes, cut into reads at arbitrary points, through the answer-header parsing and
// the frame cutting of a received video stream, without sockets. Checks that every pass either
// removes bytes or leaves nothing it could still take (it waits for more), that every frame handed
// on is whole and validated, and that the kept bytes stay within their bounds.
#include "qvsdk/platform/Console.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"
#include "qvsdk/video/detail/VideoStreamCutter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qvsdk::QVSDKVideoConnectionFrame;
using qvsdk::VideoStreamCutter;

const std::string kVideoID = "00112233-4455-6677-8899-AABBCCDDEEFF";
/// The most bytes one read hands out.
constexpr std::size_t kReadSize = 512;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::uint32_t dataSizeAt(std::span<const std::uint8_t> bytes) { return qvsdk::get_uint32(bytes.data() + 28); }
std::uint16_t headerSizeAt(std::span<const std::uint8_t> bytes) { return qvsdk::get_uint16(bytes.data() + 32); }

class Receiver : public VideoStreamCutter::Receiver {
public:
    void headerEnded(const std::vector<std::string>&) override { ++headers; }
    void frameCut(std::span<const std::uint8_t> frame, std::uint32_t dataSize) override {
        check(frame.size() >= QVSDKVideoConnectionFrame::kBaseHeaderSize);
        check(dataSize == dataSizeAt(frame));
        check(frame.size() == std::size_t{headerSizeAt(frame)} + dataSize);
        check(dataSize <= VideoStreamCutter::kMaximumFrameDataSize);
        check(QVSDKVideoConnectionFrame::data(frame, kVideoID));
        cutBytes += frame.size();
    }
    std::size_t headers = 0;
    std::size_t cutBytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvsdk::setConsoleSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto pattern = *qvsdk::frameBytesForVideoID(kVideoID);
    VideoStreamCutter cutter(kVideoID);
    Receiver receiver;
    if (input.ConsumeBool()) {
        // Start in the frame phase, so that every byte goes to the cutter.
        const std::uint8_t blankLine[] = {'\r', '\n'};
        cutter.append(blankLine);
        check(cutter.searchAndParseHeader(receiver));
        check(cutter.httpHeaderParsed());
    }
    while (input.remaining_bytes() > 0) {
        std::vector<std::uint8_t> read;
        // The stream's video ID, which random bytes would hardly ever hit, where the input asks.
        if (input.ConsumeBool()) {
            read.assign(pattern.begin(), pattern.end());
        }
        const auto piece = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kReadSize));
        read.insert(read.end(), piece.begin(), piece.end());
        if (read.size() > kReadSize) {
            read.resize(kReadSize);
        }
        cutter.append(read);

        if (!cutter.httpHeaderParsed()) {
            if (!cutter.searchAndParseHeader(receiver)) {
                // The connection gives up on such a peer.
                check(cutter.responseData().size() <= VideoStreamCutter::kMaximumAnswerHeaderLength + kReadSize);
                return 0;
            }
            check(cutter.responseData().size() <= VideoStreamCutter::kMaximumAnswerHeaderLength);
        }
        if (!cutter.httpHeaderParsed()) {
            continue;
        }
        cutter.searchAndParseChunk(receiver);

        const auto& kept = cutter.responseData();
        if (cutter.searchPending()) {
            check(kept.size() <= VideoStreamCutter::kPatternSize);
            continue;
        }
        // Nothing is left that could be taken now: the front is shorter than a header, or a valid
        // header whose frame is still incomplete.
        if (kept.size() >= QVSDKVideoConnectionFrame::kBaseHeaderSize) {
            const std::span<const std::uint8_t> front(kept.data(), kept.size());
            const std::size_t frameSize = std::size_t{headerSizeAt(front)} + dataSizeAt(front);
            check(QVSDKVideoConnectionFrame::data(front.first(QVSDKVideoConnectionFrame::kBaseHeaderSize), kVideoID));
            check(frameSize >= QVSDKVideoConnectionFrame::kBaseHeaderSize);
            check(dataSizeAt(front) <= VideoStreamCutter::kMaximumFrameDataSize);
            check(kept.size() < frameSize);
        }
    }
    return 0;
}
