/*
 * Lays images out in one RGBA grid, each scaled by nearest pixel into its centred cell.
 */
#include "ContactSheet.h"

#include <algorithm>

namespace qvsdk::tools {

std::shared_ptr<Image> contactSheet(const std::vector<std::shared_ptr<Image>>& images, std::size_t columns,
                                    std::size_t cellWidth, std::size_t cellHeight, std::size_t gap) {
    if (images.empty() || columns == 0 || cellWidth == 0 || cellHeight == 0) {
        return nullptr;
    }
    // Fewer images than columns narrow the grid; 5 images in 3 columns of 320x240 with gap 8 give
    // 2 rows and a sheet of 3*320+4*8=992 by 2*240+3*8=504 pixels.
    columns = std::min(columns, images.size());
    const std::size_t rows = (images.size() + columns - 1) / columns;
    const std::size_t width = columns * cellWidth + (columns + 1) * gap;
    const std::size_t height = rows * cellHeight + (rows + 1) * gap;
    std::vector<std::uint8_t> sheet(width * height * 4);
    // Every pixel starts dark grey (32) and opaque, which is what empty cells keep.
    for (std::size_t i = 0; i < sheet.size(); i += 4) {
        sheet[i] = sheet[i + 1] = sheet[i + 2] = 32;
        sheet[i + 3] = 255;
    }
    for (std::size_t index = 0; index < images.size(); ++index) {
        const auto& image = images[index];
        if (!image || image->width() == 0 || image->height() == 0) {
            continue;
        }
        // The largest size of the image's shape that fits the cell.
        const double scale = std::min(static_cast<double>(cellWidth) / static_cast<double>(image->width()),
                                      static_cast<double>(cellHeight) / static_cast<double>(image->height()));
        // A 100x400 image in a 320x240 cell scales by min(3.2, 0.6)=0.6 to 60x240; the clamp keeps
        // at least one pixel when truncation would give zero.
        const auto fitWidth = std::clamp<std::size_t>(static_cast<std::size_t>(image->width() * scale), 1, cellWidth);
        const auto fitHeight =
            std::clamp<std::size_t>(static_cast<std::size_t>(image->height() * scale), 1, cellHeight);
        // Centred in its cell: the 60-pixel-wide image starts (320-60)/2=130 pixels in.
        const std::size_t left = gap + (index % columns) * (cellWidth + gap) + (cellWidth - fitWidth) / 2;
        const std::size_t top = gap + (index / columns) * (cellHeight + gap) + (cellHeight - fitHeight) / 2;
        const auto pixels = image->pixels();
        for (std::size_t y = 0; y < fitHeight; ++y) {
            // Each target pixel copies the source pixel at the proportional position, rows stepped
            // by bytesPerRow and four bytes per pixel.
            const std::size_t sourceY = y * image->height() / fitHeight;
            for (std::size_t x = 0; x < fitWidth; ++x) {
                const std::size_t sourceX = x * image->width() / fitWidth;
                const auto* from = &pixels[sourceY * image->bytesPerRow() + sourceX * 4];
                std::copy(from, from + 4, &sheet[((top + y) * width + left + x) * 4]);
            }
        }
    }
    return Image::create(width, height, std::move(sheet));
}

}  // namespace qvsdk::tools
