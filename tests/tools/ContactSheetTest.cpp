// The contact sheet: where each camera's picture lands and how it is scaled into its cell.

#include "ContactSheet.h"

#include <gtest/gtest.h>

#include <array>

namespace qvsdk::tools {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

std::shared_ptr<Image> filled(std::size_t width, std::size_t height, Pixel colour) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < width * height; ++i) {
        rgba.insert(rgba.end(), colour.begin(), colour.end());
    }
    return Image::create(width, height, std::move(rgba));
}

Pixel at(const Image& image, std::size_t x, std::size_t y) {
    const auto* p = &image.pixels()[y * image.bytesPerRow() + x * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kBackground{32, 32, 32, 255};
constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

TEST(ContactSheetTest, PlacesEachPictureInItsCellRowByRow) {
    // Cells of 40 x 30 with a gap of 2: three columns, the fourth picture starts the second row.
    const auto sheet = contactSheet({filled(40, 30, kRed), filled(80, 60, kGreen), nullptr, filled(4, 3, kBlue)}, 3,
                                    40, 30, 2);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 3u * 40 + 4 * 2);
    EXPECT_EQ(sheet->height(), 2u * 30 + 3 * 2);

    EXPECT_EQ(at(*sheet, 0, 0), kBackground);
    EXPECT_EQ(at(*sheet, 2, 2), kRed);            // first cell, first pixel
    EXPECT_EQ(at(*sheet, 41, 31), kRed);          // first cell, last pixel
    EXPECT_EQ(at(*sheet, 42, 2), kBackground);    // the gap between the cells
    EXPECT_EQ(at(*sheet, 44, 2), kGreen);         // a larger picture scaled down to the cell
    EXPECT_EQ(at(*sheet, 83, 31), kGreen);
    EXPECT_EQ(at(*sheet, 100, 15), kBackground);  // no picture: an empty cell
    EXPECT_EQ(at(*sheet, 2, 34), kBlue);          // a small picture scaled up, second row
    EXPECT_EQ(at(*sheet, 41, 63), kBlue);
}

TEST(ContactSheetTest, KeepsThePictureShapeCentredInItsCell) {
    // A wide picture in a square cell: letterboxed above and below.
    const auto sheet = contactSheet({filled(100, 50, kRed)}, 3, 40, 40, 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 40u);
    EXPECT_EQ(at(*sheet, 20, 9), kBackground);
    EXPECT_EQ(at(*sheet, 20, 10), kRed);
    EXPECT_EQ(at(*sheet, 20, 29), kRed);
    EXPECT_EQ(at(*sheet, 20, 30), kBackground);
}

TEST(ContactSheetTest, NoPicturesMakeNoSheet) { EXPECT_EQ(contactSheet({}), nullptr); }

}  // namespace
}  // namespace qvsdk::tools
