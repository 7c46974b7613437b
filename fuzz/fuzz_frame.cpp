// Feeds arbitrary bytes to the binary video frame code: the completeness check, the validation
// against a video ID and the parsing, with and without segmentation. None of them may read outside
// the buffer, fail or misbehave, whatever the bytes say.
#include "qvsdk/platform/Console.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/QVSDKVideoConnectionSegment.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {
void use(const qvsdk::QVSDKVideoConnectionFrame& frame) {
    // Touch every field so that the sanitizers look at all of them.
    volatile double sink = frame.sourceSize().width + frame.destinationSize().height + frame.sourceRect().size.width +
                           frame.sourceCrop().bottom + double(frame.resamplingTag()) +
                           double(frame.timestamp().time_since_epoch().count()) + double(frame.frameNumber());
    volatile std::size_t length = frame.videoID().size() + frame.carouselVideoID().value_or("").size() +
                                  frame.segmentationDataType().value_or("").size() +
                                  (frame.image() ? frame.image()->pixels().size() : 0) +
                                  frame.currentLiveEvents() + frame.changedPlaybackEvents() +
                                  frame.isSegmentedStream() + frame.hasCarouselInformation();
    (void)sink;
    (void)length;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvsdk::setConsoleSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    qvsdk::QVSDKVideoConnectionFrame::dataContainsCompleteFrame(bytes);

    // Validate against a fixed ID, against the frame's own ID (so that the header-size check is
    // reached), and against text made of the input itself.
    qvsdk::QVSDKVideoConnectionFrame::data(bytes, "00112233-4455-6677-8899-AABBCCDDEEFF");
    if (size >= qvsdk::kVideoIDByteCount) {
        qvsdk::QVSDKVideoConnectionFrame::data(bytes, qvsdk::videoIDFromFrameBytes(data));
    }
    const std::string text(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
    qvsdk::QVSDKVideoConnectionFrame::data(bytes, text);
    qvsdk::frameBytesForVideoID(text);

    use(*qvsdk::QVSDKVideoConnectionFrame::create(bytes));
    use(*qvsdk::QVSDKVideoConnectionSegment::create(bytes, true));
    return 0;
}
