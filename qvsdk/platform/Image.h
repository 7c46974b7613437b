#pragma once

#include "qvsdk/QVSDKExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qvsdk {

/// An immutable bitmap image: width × height pixels of 8-bit RGBA, rows top to bottom, four bytes
/// per pixel (red, green, blue, alpha), no padding between rows.
class QVSDK_EXPORT Image {
public:
    /// The most pixels a decoded image may have: 4096 × 4096 (16.7 megapixels, 64 MiB of RGBA), room
    /// for the 4K, 12- and 16-megapixel pictures of the largest cameras. A JPEG that announces more
    /// is not decoded, and nothing is allocated for it.
    static constexpr std::size_t kMaximumPixelCount = std::size_t{4096} * 4096;
    /// The most scans a progressive JPEG may have. Every scan is another pass over the whole picture;
    /// encoders use about ten (libjpeg's standard script has ten for colour pictures, six for grey).
    /// A JPEG with more is not decoded: the decoder stops as it reaches the first scan too many.
    static constexpr int kMaximumScanCount = 32;
    /// The decode work a JPEG may ask for, counted as pixels times scans, per byte of JPEG data,
    /// beyond the `kMinimumPixelScanBudget` that any JPEG may ask for. Each scan is a pass over the
    /// picture, so the work grows with both while the data need not: a few hundred bytes can announce
    /// 4096 x 4096 pixels or hundreds of scans. A Huffman-coded picture carries far more data per unit
    /// of work: a 1920 x 1080 picture of flat black takes about 33 KB in one baseline scan (62
    /// pixel-scans per byte) and about 13 KB in the ten scans of a standard progressive script (1600
    /// per byte); pictures with anything in them take many times more. Arithmetic coding puts a flat
    /// picture of any size in a few hundred bytes, which the floor lets through in one scan.
    static constexpr std::size_t kMaximumPixelScansPerByte = 4096;
    /// The decode work any JPEG may ask for, whatever its size: one pass over a 4K picture, 3840 x
    /// 2160 pixels in one scan. A camera looking at a dark scene, or with its lens covered, may send
    /// flat black frames of 1920 x 1080 or 3840 x 2160 in one arithmetic-coded scan of a couple of
    /// hundred bytes. A JPEG asking for more work than both this and `kMaximumPixelScansPerByte` times its
    /// bytes is not decoded, such as a few hundred bytes announcing 4096 x 4096 pixels, or 1920 x
    /// 1080 pixels in ten scans.
    static constexpr std::size_t kMinimumPixelScanBudget = std::size_t{3840} * 2160;

    /// An image of the given pixels, or nothing when `rgba` does not hold exactly width × height × 4
    /// bytes or the image is empty.
    static std::shared_ptr<Image> create(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba);

    /// Decodes a JPEG image; nothing when the bytes are not a decodable JPEG, when the JPEG is beyond
    /// `kMaximumPixelCount` or `kMaximumScanCount`, or asks for more work (pixels times scans) than
    /// both `kMinimumPixelScanBudget` and `kMaximumPixelScansPerByte` times its bytes (all judged from
    /// its markers before anything is decoded), or when its data ends before its last scan line. When
    /// there is no image and `whyNot` is given, it receives the reason in a few words.
    ///
    /// Data that lacks only its end-of-image marker decodes, as does a progressive JPEG whose data
    /// ends between two scans (into the picture of the scans it has), except when the JPEG is
    /// arithmetic-coded and its data ends right where a scan's coded data does. An arithmetic-coded
    /// scan's data needs no marker after it to be whole, so data that ends there cannot be told from
    /// data cut short inside the scan, and is refused as ending before its last scan line; such data
    /// decodes only when a marker follows the scan's data, such as the end-of-image marker or the
    /// tables of the next scan.
    static std::shared_ptr<Image> fromJPEG(std::span<const std::uint8_t> jpeg, std::string* whyNot = nullptr);

    /** @{ */
    /// The size in pixels, and the bytes of one row (four per pixel).
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return width_ * 4; }
    /** @} */
    /// The RGBA pixels, height × bytesPerRow bytes.
    std::span<const std::uint8_t> pixels() const { return {pixels_.get(), height_ * bytesPerRow()}; }

    /// The image encoded as JPEG with the given quality from 0.0 (smallest) to 1.0 (best); values
    /// outside that range are taken as its nearest end. Empty when encoding fails.
    std::vector<std::uint8_t> jpegData(double compressionQuality) const;

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

private:
    Image(std::size_t width, std::size_t height, std::unique_ptr<std::uint8_t[]> pixels);

    std::size_t width_;
    std::size_t height_;
    std::unique_ptr<std::uint8_t[]> pixels_;
};

}  // namespace qvsdk
