#pragma once

#include "qvsdk/QVSDKExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qvsdk {

/// A camera image in memory: width × height pixels of 32 bits, blue, green, red, alpha in byte
/// order (a little-endian 32-bit word with alpha first), alpha premultiplied, rows top to bottom,
/// `bytesPerRow()` bytes apart (at least width × 4). Its memory is reached only while locked.
class QVSDK_EXPORT PixelBuffer {
public:
    /// Size of one pixel.
    static constexpr std::size_t kBytesPerPixel = 4;

    /// A buffer of the given size with every byte zero; rows are `bytesPerRow` apart (width × 4
    /// when 0). Nothing when the size is empty, `bytesPerRow` is too small, or the size is too large
    /// to hold.
    static std::shared_ptr<PixelBuffer> create(std::size_t width, std::size_t height, std::size_t bytesPerRow = 0);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    /** @{ */
    /// The size in pixels, and the bytes of one row (padding included).
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    /** @} */

    /// Locks the memory; locks nest. Safe from any thread.
    void lockBaseAddress();
    /// Ends one lock. Safe from any thread.
    void unlockBaseAddress();
    /// True while at least one lock holds.
    bool isLocked() const { return lockCount_.load() > 0; }

    /** @{ */
    /// The first byte of the first row (height × bytesPerRow bytes); null while the buffer is not
    /// locked.
    std::uint8_t* baseAddress();
    const std::uint8_t* baseAddress() const;
    /** @} */

private:
    PixelBuffer(std::size_t width, std::size_t height, std::size_t bytesPerRow, std::unique_ptr<std::uint8_t[]> data);

    std::size_t width_;
    std::size_t height_;
    std::size_t bytesPerRow_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::atomic<int> lockCount_{0};
};

}  // namespace qvsdk
