#include "qvsdk/platform/Image.h"

#include "qvsdk/platform/detail/JPEGEncoding.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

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

/// What the markers of a JPEG tell before it is decoded.
struct MarkerWalk {
    int scans = 0;            // the scans counted, up to the limit given
    bool endsInScan = false;  // the data ends in a scan: in its header, or in its entropy-coded data
};

/// Walks the markers of `jpeg` without decoding: the segments are walked from the start-of-image
/// marker to the end-of-image marker or the end of the data, passing over each scan's entropy-coded
/// data (in which a 0xFF byte is followed by a stuffed zero or a restart marker) and, as the decoder
/// does, over bytes where a marker belongs but none is. A scan's data ends at the first marker that
/// is not a restart; data that ends before that marker ends in the scan. Counting stops at `limit`,
/// which leaves `endsInScan` unknown.
MarkerWalk walkMarkers(std::span<const std::uint8_t> jpeg, int limit) {
    constexpr std::uint8_t kMarker = 0xFF;
    constexpr std::uint8_t kStartOfScan = 0xDA;
    constexpr std::uint8_t kEndOfImage = 0xD9;
    const auto isRestart = [](std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; };
    const auto isStandalone = [&](std::uint8_t marker) {
        return isRestart(marker) || marker == 0xD8 || marker == 0x01;  // restarts, start of image, TEM
    };
    const auto nextMarkerByte = [&](std::size_t from) {
        const auto* found = static_cast<const std::uint8_t*>(
            from < jpeg.size() ? std::memchr(jpeg.data() + from, kMarker, jpeg.size() - from) : nullptr);
        return found != nullptr ? static_cast<std::size_t>(found - jpeg.data()) : jpeg.size();
    };
    MarkerWalk walk;
    std::size_t at = 0;
    while (walk.scans < limit) {
        at = nextMarkerByte(at);
        if (at + 1 >= jpeg.size()) {
            break;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == kMarker || marker == 0x00) {
            ++at;  // a fill byte before a marker, or a 0xFF that is none
            continue;
        }
        at += 2;
        if (!isRestart(marker)) {
            walk.endsInScan = false;
        }
        if (marker == kEndOfImage) {
            break;
        }
        if (isStandalone(marker)) {
            continue;
        }
        if (at + 2 > jpeg.size()) {
            walk.endsInScan = marker == kStartOfScan;
            break;
        }
        const std::size_t length = std::size_t{jpeg[at]} << 8 | jpeg[at + 1];
        at += std::max<std::size_t>(length, 2);
        if (marker != kStartOfScan) {
            continue;
        }
        ++walk.scans;
        walk.endsInScan = true;
        // The entropy-coded data ends at the first marker that is neither a stuffed zero nor a restart.
        for (at = nextMarkerByte(at); at + 1 < jpeg.size(); at = nextMarkerByte(at + 1)) {
            const std::uint8_t next = jpeg[at + 1];
            if (next != 0x00 && !isRestart(next)) {
                break;
            }
        }
    }
    return walk;
}

// Every encoded JPEG halves the chroma both ways, as cameras' own encoders do.
constexpr int kSubsampling = TJSAMP_420;

// A quality from 0.0 to 1.0 (outside: its nearest end; not a number: 0.0) as TurboJPEG's 1 to 100.
int turboQuality(double compressionQuality) {
    const double clamped = std::isnan(compressionQuality) ? 0.0 : std::clamp(compressionQuality, 0.0, 1.0);
    return std::clamp(static_cast<int>(std::lround(clamped * 100.0)), 1, 100);
}

// Why data that ends too soon is refused, whichever way it is found out.
constexpr const char* kEndsBeforeLastScanLine = "the JPEG data ends before its last scan line";

// One decode with libjpeg. The library reports fatal errors by calling a function that must not
// return; it jumps back to the step that was running, which then reports failure. Only the three
// steps below set the jump target, and they hold nothing that needs destroying, so the jump skips
// no destructor. A warning that the data ended early is fatal too: the decoder would fill the
// rest of the picture with grey, doing the work of a whole picture for data that has none of it.
class JPEGDecoder {
public:
    /// A decoder for a JPEG which may make `pixels` x `scans` at most `workBudget` (see workBudget()).
    explicit JPEGDecoder(std::size_t workBudget) {
        info_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = &JPEGDecoder::onError;
        errors_.manager.emit_message = &JPEGDecoder::onMessage;
        progress_.manager.progress_monitor = &JPEGDecoder::onProgress;
        progress_.workBudget = workBudget;
        jpeg_create_decompress(&info_);
        info_.progress = &progress_.manager;
    }
    ~JPEGDecoder() { jpeg_destroy_decompress(&info_); }
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    bool readHeader(std::span<const std::uint8_t> jpeg) {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        jpeg_mem_src(&info_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) {
            errors_.reason = "no picture in the JPEG";
            return false;
        }
        progress_.pixels = std::size_t{info_.image_width} * info_.image_height;
        return true;
    }

    std::size_t width() const { return info_.image_width; }
    std::size_t height() const { return info_.image_height; }
    /// Whether the entropy-coded data is arithmetic-coded (else Huffman-coded).
    bool arithmetic() const { return info_.arith_code != FALSE; }

    /// Starts the decode: reads every scan of a progressive JPEG (the first scan of any other). Fails
    /// for a picture that cannot come out as RGBA of its full size.
    bool start() {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        info_.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info_);
        if (info_.output_width != info_.image_width || info_.output_height != info_.image_height ||
            info_.output_components != 4) {
            errors_.reason = "the JPEG's colours do not convert to RGBA";
            return false;
        }
        return true;
    }

    /// Decodes into `pixels`, which holds height() rows of `bytesPerRow` bytes.
    bool readPixels(std::uint8_t* pixels, std::size_t bytesPerRow) {
        if (setjmp(errors_.jump) != 0) {
            return false;
        }
        while (info_.output_scanline < info_.output_height) {
            JSAMPROW row = pixels + std::size_t{info_.output_scanline} * bytesPerRow;
            if (jpeg_read_scanlines(&info_, &row, 1) != 1) {
                errors_.reason = kEndsBeforeLastScanLine;
                return false;
            }
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

    /// Why the last step failed.
    std::string reason() const {
        if (errors_.reason != nullptr) {
            return errors_.reason;
        }
        return std::string("the JPEG does not decode: ") + errors_.message;
    }

private:
    struct Errors {
        jpeg_error_mgr manager;  // first, so that the library's pointer to it is one to the whole
        std::jmp_buf jump;
        const char* reason = nullptr;      // a reason of ours, or none for the library's message
        char message[JMSG_LENGTH_MAX] = {};  // the library's message of a fatal error
    };
    struct Progress {
        jpeg_progress_mgr manager;  // first, as above
        std::size_t pixels = 0;
        std::size_t workBudget = 0;
    };

    static Errors& errors(j_common_ptr info) { return *reinterpret_cast<Errors*>(info->err); }

    // The jump skips the frames of the library and of these functions, so they hold only plain data.
    static void fail(j_common_ptr info, const char* reason) {
        errors(info).reason = reason;
        std::longjmp(errors(info).jump, 1);
    }

    static void onError(j_common_ptr info) {
        info->err->format_message(info, errors(info).message);
        fail(info, nullptr);
    }

    // Level -1 is a warning about damaged data; the others are traces, which are not shown. The
    // decoder warns that it hit a marker when it needed more of a scan's data than there is (the
    // end of the data reads as an end-of-image marker); reading ahead past the end of data that
    // holds the whole scan is no such case.
    static void onMessage(j_common_ptr info, int level) {
        if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) {
            fail(info, kEndsBeforeLastScanLine);
        }
    }

    // Called by the decoder as it goes, at least once per row of blocks it reads; a progressive
    // JPEG's scans are all read before the first row of pixels comes out. The markers were judged
    // before the decode; this holds the decoder to the same bounds whatever they missed.
    static void onProgress(j_common_ptr info) {
        if (!info->is_decompressor) {
            return;
        }
        const auto& progress = *reinterpret_cast<const Progress*>(info->progress);
        const int scan = reinterpret_cast<j_decompress_ptr>(info)->input_scan_number;
        if (scan > Image::kMaximumScanCount) {
            fail(info, "the JPEG has too many scans");
        }
        if (scan > 0 && progress.pixels > progress.workBudget / static_cast<std::size_t>(scan)) {
            fail(info, "the JPEG asks for more decoding than its size allows");
        }
    }

    jpeg_decompress_struct info_{};
    Errors errors_{};
    Progress progress_{};
};

bool fitsPixelLimit(std::size_t width, std::size_t height) {
    return width > 0 && height > 0 && width <= Image::kMaximumPixelCount / height;
}

/// The pixel-scans a JPEG of `size` bytes may ask for: so many per byte, and never less than the floor.
std::size_t workBudget(std::size_t size) {
    const std::size_t perByte =
        size > SIZE_MAX / Image::kMaximumPixelScansPerByte ? SIZE_MAX : size * Image::kMaximumPixelScansPerByte;
    return std::max(perByte, Image::kMinimumPixelScanBudget);
}

std::shared_ptr<Image> refused(std::string* whyNot, std::string reason) {
    if (whyNot != nullptr) {
        *whyNot = std::move(reason);
    }
    return nullptr;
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

std::shared_ptr<Image> Image::fromJPEG(std::span<const std::uint8_t> jpeg, std::string* whyNot) {
    if (jpeg.empty() || jpeg.size() > ULONG_MAX) {
        return refused(whyNot, jpeg.empty() ? "no data" : "too much data");
    }
    const std::size_t budget = workBudget(jpeg.size());
    JPEGDecoder decoder(budget);
    if (!decoder.readHeader(jpeg)) {
        return refused(whyNot, decoder.reason());
    }
    const std::size_t width = decoder.width();
    const std::size_t height = decoder.height();
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (!fitsPixelLimit(width, height)) {
        return refused(whyNot, "the JPEG announces " + size + " pixels, more than an image may have");
    }
    // Judged from the markers, before any decoding: what a progressive JPEG asks of the decoder
    // grows with its scans.
    const MarkerWalk markers = walkMarkers(jpeg, kMaximumScanCount + 1);
    const int scans = std::max(markers.scans, 1);
    if (scans > kMaximumScanCount) {
        return refused(whyNot, "the JPEG has more than " + std::to_string(kMaximumScanCount) + " scans");
    }
    if (width * height > budget / static_cast<std::size_t>(scans)) {
        return refused(whyNot, "the JPEG announces " + size + " pixels in " + std::to_string(scans) +
                                   " scans, too much for its " + std::to_string(jpeg.size()) + " bytes");
    }
    // An arithmetic-coded scan may end at a marker, after which the decoder reads zeros until it has
    // all of the scan; the end of the data reads as a marker. So data cut short decodes, with no
    // warning, into a whole picture grey where data is missing, and the Huffman decoder's warning
    // that it hit a marker never comes. Such data is refused here instead, by where it ends: in a scan
    // whose data no marker ends. That takes in data cut right at the end of a scan, and data whose
    // only missing part is its end-of-image marker; neither can be told from data cut short of it.
    if (decoder.arithmetic() && markers.endsInScan) {
        return refused(whyNot, kEndsBeforeLastScanLine);
    }
    // The pixels are allocated only once the decoder has accepted the whole of a progressive JPEG.
    if (!decoder.start()) {
        return refused(whyNot, decoder.reason());
    }
    auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(width * height * 4);
    if (!decoder.readPixels(pixels.get(), width * 4)) {
        return refused(whyNot, decoder.reason());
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
