#pragma once

// JPEG encoding straight from camera pixels, for the frames an upload sends. Internal to the
// library: not installed.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvsdk::detail {

/// The memory an encoder writes its JPEG into, kept from one frame to the next so that a frame of
/// the same size needs no new memory. Used by one thread at a time.
class JPEGBuffer {
public:
    JPEGBuffer() = default;
    ~JPEGBuffer();
    JPEGBuffer(const JPEGBuffer&) = delete;
    JPEGBuffer& operator=(const JPEGBuffer&) = delete;

private:
    friend std::span<const std::uint8_t> encodeBGRXAsJPEG(const std::uint8_t*, std::size_t, std::size_t, std::size_t,
                                                          double, JPEGBuffer&);
    unsigned char* data_ = nullptr;
    unsigned long capacity_ = 0;
};

/// Encodes `width` × `height` pixels of blue, green, red and a fourth byte that is not read (straight
/// colour), rows `bytesPerRow` apart, as a JPEG exactly as `Image::jpegData` encodes the same colours
/// (same quality scale, same chroma subsampling). The JPEG lies in `buffer` until its next use; empty
/// when encoding fails.
std::span<const std::uint8_t> encodeBGRXAsJPEG(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                               std::size_t bytesPerRow, double quality, JPEGBuffer& buffer);

}  // namespace qvsdk::detail
