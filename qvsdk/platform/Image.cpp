#include "qvsdk/platform/Image.h"

#include "qvsdk/platform/detail/JPEGEncoding.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>

#include <jpeglib.h>

namespace qvsdk {

namespace {
// One TurboJPEG compressor per thread, made on first use and kept for the thread's life.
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

tjhandle compressor() {
    thread_local TurboJPEGHandle handle(tjInitCompress());
    return handle.get();
}

// The largest width or height a JPEG can have.
constexpr std::size_t kMaximumJPEGSide = 65535;

// Every encoded JPEG halves the chroma both ways, as cameras' own encoders do.
constexpr int kSubsampling = TJSAMP_420;

// A quality from 0.0 to 1.0 (outside: its nearest end; not a number: 0.0) as TurboJPEG's 1 to 100.
int turboQuality(double compressionQuality) {
    const double clamped = std::isnan(compressionQuality) ? 0.0 : std::clamp(compressionQuality, 0.0, 1.0);
    return std::clamp(static_cast<int>(std::lround(clamped * 100.0)), 1, 100);
}

// One decode with libjpeg. The library reports fatal errors by calling a function that must not
// return; it jumps back to the step that was running, which then reports failure. Only the two steps
// below set the jump target, and they hold nothing that needs destroying, so the jump skips no
// destructor. Warnings (damaged or missing data) are not fatal: the decoder goes on, filling what it
// cannot read with grey, and the picture is decoded once.
class JPEGDecoder {
public:
    JPEGDecoder() {
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = &JPEGDecoder::onError;
        errors_.manager.output_message = [](j_common_ptr) {};  // the caller reports a failed decode
        progress_.progress_monitor = &JPEGDecoder::onProgress;
        jpeg_create_decompress(&info_);
        info_.progress = &progress_;
    }
    ~JPEGDecoder() { jpeg_destroy_decompress(&info_); }
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    bool readHeader(std::span<const std::uint8_t> jpeg) {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        jpeg_mem_src(&info_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        return jpeg_read_header(&info_, TRUE) == JPEG_HEADER_OK;
    }

    std::size_t width() const { return info_.image_width; }
    std::size_t height() const { return info_.image_height; }

    /// Starts the decode: reads every scan of a progressive JPEG (the first scan of any other). Fails
    /// for a picture that cannot come out as RGBA of its full size.
    bool start() {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        info_.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info_);
        return info_.output_width == info_.image_width && info_.output_height == info_.image_height &&
               info_.output_components == 4;
    }

    /// Decodes into `pixels`, which holds height() rows of `bytesPerRow` bytes.
    bool readPixels(std::uint8_t* pixels, std::size_t bytesPerRow) {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW row = pixels + std::size_t{info_.output_scanline} * bytesPerRow;
            if (jpeg_read_scanlines(&info_, &row, 1) != 1) {
                return false;
            }
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

private:
    struct Errors {
        jpeg_error_mgr manager;  // first, so that the library's pointer to it is one to the whole
        std::jmp_buf jump;
    };

    static void onError(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }

    // Called by the decoder as it goes, at least once per row of blocks it reads; a progressive
    // JPEG's scans are all read before the first row of pixels comes out.
    static void onProgress(j_common_ptr info) {
        if (info->is_decompressor &&
            reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > Image::kMaximumScanCount) {
            onError(info);
        }
    }

    jpeg_decompress_struct info_{};
    Errors errors_{};
    jpeg_progress_mgr progress_{};
};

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
    if (jpeg.empty() || jpeg.size() > ULONG_MAX) {
        return nullptr;
    }
    JPEGDecoder decoder;
    if (!decoder.readHeader(jpeg)) {
        return nullptr;
    }
    const std::size_t width = decoder.width();
    const std::size_t height = decoder.height();
    // The pixels are allocated only once the decoder has accepted the whole of a progressive JPEG.
    if (!fitsPixelLimit(width, height) || !decoder.start()) {
        return nullptr;
    }
    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(width * height * 4);
    if (!decoder.readPixels(pixels.get(), width * 4)) {
        return nullptr;
    }
    return std::shared_ptr<Image>(new Image(width, height, std::move(pixels)));
}

std::vector<std::uint8_t> Image::jpegData(double compressionQuality) const {
    tjhandle handle = compressor();
    if (handle == nullptr || width_ > kMaximumJPEGSide || height_ > kMaximumJPEGSide) {
        return {};
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result =
        tjCompress2(handle, pixels_.get(), static_cast<int>(width_), static_cast<int>(bytesPerRow()),
                    static_cast<int>(height_), TJPF_RGBA, &jpeg, &size, kSubsampling, turboQuality(compressionQuality), 0);
    std::vector<std::uint8_t> data;
    if (result == 0 && jpeg != nullptr) {
        data.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    return data;
}

namespace detail {

JPEGBuffer::~JPEGBuffer() { tjFree(data_); }

std::span<const std::uint8_t> encodeBGRXAsJPEG(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                               std::size_t bytesPerRow, double quality, JPEGBuffer& buffer) {
    tjhandle handle = compressor();
    if (handle == nullptr || pixels == nullptr || width == 0 || height == 0 || width > kMaximumJPEGSide ||
        height > kMaximumJPEGSide || bytesPerRow > INT_MAX) {
        return {};
    }
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Room for the largest JPEG these pixels can give, made once for frames of this size or smaller,
    // so that the encoder never has to grow (and copy) its output on the way.
    const unsigned long room = tjBufSize(w, h, kSubsampling);
    if (room == static_cast<unsigned long>(-1) || room > INT_MAX) {
        return {};
    }
    if (buffer.capacity_ < room) {
        tjFree(buffer.data_);
        buffer.capacity_ = 0;
        buffer.data_ = tjAlloc(static_cast<int>(room));
        if (buffer.data_ == nullptr) {
            return {};
        }
        buffer.capacity_ = room;
    }
    unsigned long size = buffer.capacity_;
    if (tjCompress2(handle, pixels, w, static_cast<int>(bytesPerRow), h, TJPF_BGRX, &buffer.data_, &size, kSubsampling,
                    turboQuality(quality), TJFLAG_NOREALLOC) != 0) {
        return {};
    }
    return {buffer.data_, size};
}

}  // namespace detail

}  // namespace qvsdk
