/*
 * Allocates a zero-filled pixel buffer after checking that its size fits in size_t, and hands out
 * its memory only while a nesting lock count is above zero. create validates and allocates,
 * returning null rather than throwing.
 */
#include "qvsdk/platform/PixelBuffer.h"

#include <limits>
#include <new>

namespace qvsdk {

std::shared_ptr<PixelBuffer> PixelBuffer::create(std::size_t width, std::size_t height, std::size_t bytesPerRow) {
    constexpr std::size_t maximum = std::numeric_limits<std::size_t>::max();
    // The division keeps width × 4 from overflowing; width 100 gives a minimum row of 400 bytes.
    if (width == 0 || height == 0 || width > maximum / kBytesPerPixel) {
        return nullptr;
    }
    if (bytesPerRow == 0) {
        bytesPerRow = width * kBytesPerPixel;
    }
    // The second test keeps height × bytesPerRow, the allocation size, from overflowing.
    if (bytesPerRow < width * kBytesPerPixel || bytesPerRow > maximum / height) {
        return nullptr;
    }
    // The trailing () zero-fills the bytes, and nothrow new yields null on failure instead of
    // throwing.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[height * bytesPerRow]());
    if (!data) {
        return nullptr;
    }
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height, bytesPerRow, std::move(data)));
}

PixelBuffer::PixelBuffer(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                         std::unique_ptr<std::uint8_t[]> data)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), data_(std::move(data)) {}

PixelBuffer::~PixelBuffer() = default;

void PixelBuffer::lockBaseAddress() { lockCount_.fetch_add(1); }

void PixelBuffer::unlockBaseAddress() {
    int count = lockCount_.load();
    // Decrements only while positive, so an extra unlock leaves the count at zero; a failed
    // exchange reloads count and retries.
    while (count > 0 && !lockCount_.compare_exchange_weak(count, count - 1)) {
    }
}

std::uint8_t* PixelBuffer::baseAddress() { return isLocked() ? data_.get() : nullptr; }

const std::uint8_t* PixelBuffer::baseAddress() const { return isLocked() ? data_.get() : nullptr; }

}  // namespace qvsdk
