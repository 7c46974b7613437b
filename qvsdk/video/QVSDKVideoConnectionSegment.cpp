/*
 * Builds a segment as a frame is built; segmentation is set before parsing, because parse reads it
 * to choose blocks and whether to decode the payload.
 */
#include "qvsdk/video/QVSDKVideoConnectionSegment.h"

namespace qvsdk {

std::shared_ptr<QVSDKVideoConnectionSegment> QVSDKVideoConnectionSegment::create(std::span<const std::uint8_t> data,
                                                                                 bool usesSegmentation) {
    std::shared_ptr<QVSDKVideoConnectionSegment> segment(new QVSDKVideoConnectionSegment());
    segment->setUsesSegmentation(usesSegmentation);
    segment->parse(data);
    return segment;
}

}  // namespace qvsdk
