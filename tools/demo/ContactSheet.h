#pragma once

#include "qvsdk/platform/Image.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace qvsdk::tools {

/// One picture of all cameras: each image scaled (nearest pixel, aspect kept, centred) into a cell
/// of `cellWidth` x `cellHeight`, the cells in rows of `columns`, on a dark background with a gap of
/// `gap` pixels around every cell. An absent image leaves its cell empty. None for no images.
std::shared_ptr<Image> contactSheet(const std::vector<std::shared_ptr<Image>>& images, std::size_t columns = 3,
                                    std::size_t cellWidth = 320, std::size_t cellHeight = 240, std::size_t gap = 8);

}  // namespace qvsdk::tools
