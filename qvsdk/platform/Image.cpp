#include "qvsdk/platform/Image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvsdk {

namespace {
// One TurboJPEG instance per thread and direction, made on first use and kept for the thread's life.
class TurboJPEGHandle {
public:
    explicit TurboJPEGHandle(tjhandle handle) : handle_(handle) {}
    ~TurboJPEGHandle() {
        if (handle_ != nullptr) {
            tjDestroy(handle_);
        }
    }
    TurboJPEGHandle(const TurboJPEGHandle&) = delete;
    TurboJPEGHandle& operator=(const TurboJPEGHandle&) = delete;
    tjhandle get() const { return handle_; }

private:
    tjhandle handle_;
};

tjhandle decompressor() {
    thread_local TurboJPEGHandle handle(tjInitDecompress());
    return handle.get();
}

tjhandle compressor() {
    thread_local TurboJPEGHandle handle(tjInitCompress());
    return handle.get();
}

// The largest width or height a JPEG can have.
constexpr std::size_t kMaximumJPEGSide = 65535;

bool fitsPixelLimit(std::size_t width, std::size_t height) {
    return width > 0 && height > 0 && width <= Image::kMaximumPixelCount / height;
}
}  // namespace

Image::Image(std::size_t width, std::size_t height, std::unique_ptr<std::uint8_t[]> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

std::shared_ptr<Image> Image::create(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba) {
    if (width == 0 || height == 0 || width > rgba.size() / 4 / height || rgba.size() != width * height * 4) {
        return nullptr;
    }
    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(rgba.size());
    std::memcpy(pixels.get(), rgba.data(), rgba.size());
    return std::shared_ptr<Image>(new Image(width, height, std::move(pixels)));
}

std::shared_ptr<Image> Image::fromJPEG(std::span<const std::uint8_t> jpeg) {
    tjhandle handle = decompressor();
    if (handle == nullptr || jpeg.empty()) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return nullptr;
    }
    const auto w = static_cast<std::size_t>(std::max(width, 0));
    const auto h = static_cast<std::size_t>(std::max(height, 0));
    if (!fitsPixelLimit(w, h)) {
        return nullptr;
    }
    const std::size_t size = w * h * 4;
    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // Progressive images with an excessive number of scans are refused rather than decoded slowly.
    const auto decode = [&] {
        return tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.get(), width,
                             width * 4, height, TJPF_RGBA, TJFLAG_LIMITSCANS);
    };
    if (decode() != 0) {
        if (tjGetErrorCode(handle) != TJERR_WARNING) {
            return nullptr;
        }
        // Damaged data: the decoder went on past a warning, but a later error may have left rows
        // unwritten. Decode again over cleared pixels so that no row holds stale memory.
        std::memset(pixels.get(), 0, size);
        if (decode() != 0 && tjGetErrorCode(handle) != TJERR_WARNING) {
            return nullptr;
        }
    }
    return std::shared_ptr<Image>(new Image(w, h, std::move(pixels)));
}

std::vector<std::uint8_t> Image::jpegData(double compressionQuality) const {
    tjhandle handle = compressor();
    if (handle == nullptr || width_ > kMaximumJPEGSide || height_ > kMaximumJPEGSide) {
        return {};
    }
    const double clamped = std::isnan(compressionQuality) ? 0.0 : std::clamp(compressionQuality, 0.0, 1.0);
    const int quality = std::clamp(static_cast<int>(std::lround(clamped * 100.0)), 1, 100);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels_.get(), static_cast<int>(width_), static_cast<int>(bytesPerRow()),
                                   static_cast<int>(height_), TJPF_RGBA, &jpeg, &size, TJSAMP_420, quality, 0);
    std::vector<std::uint8_t> data;
    if (result == 0 && jpeg != nullptr) {
        data.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    return data;
}

}  // namespace qvsdk
