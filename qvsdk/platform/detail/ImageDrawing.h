#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvsdk {

/// An image of `width` × `height` pixels in the pixel-buffer layout (blue, green, red, alpha bytes,
/// alpha premultiplied) whose rows start `bytesPerRow` bytes apart at `pixels`. Nothing when the
/// size is empty or too large, or the rows are narrower than width × 4.
QVSDK_EXPORT std::shared_ptr<Image> imageFromPremultipliedBGRA(const std::uint8_t* pixels, std::size_t width,
                                                               std::size_t height, std::size_t bytesPerRow);

/// A new image of the bounding size of `image` turned by `degrees` (counter-clockwise as seen),
/// into which `image` is drawn rotated about its centre, antialiased and with the best
/// interpolation; the corners it does not cover are transparent. Quarter turns move pixels
/// exactly. Nothing when the result would be too large or drawing fails.
QVSDK_EXPORT std::shared_ptr<Image> imageRotatedByAngle(const Image& image, double degrees);

}  // namespace qvsdk
