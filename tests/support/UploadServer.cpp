/*
 * Emulates the frame upload endpoint. handle takes a POST under the prefix, decodes its body with
 * the static decode outside the lock, then under mutex_ picks the answer from the registered
 * streams, the queued faults and the parse result, and records the upload. decode walks a 36-byte
 * little-endian header, an optional 48-byte location block and a JPEG payload, which TurboJPEG
 * turns into RGBA. Streams and fault queues are keyed by the uppercased video ID, so case never
 * matters.
 */
#include "support/UploadServer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace qvsdk::test {

namespace {

// 16 bytes of video ID, 8 of timestamp, 4 of frame number, 4 of data size, 2 of header size and 2
// of flags make 36.
constexpr std::size_t kFrameHeaderSize = 36;
constexpr std::uint16_t kLocationFlag = 0x0020;
// Twelve 32-bit fields of 4 bytes each.
constexpr std::size_t kLocationBlockSize = 48;
/// The largest decoded image the server accepts, in pixels.
constexpr std::size_t kMaximumPixels = std::size_t{1} << 24;

std::string upper(std::string text) {
    // Passing through unsigned char keeps std::toupper defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::uint64_t readLittleEndian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i lands in bits 8i upward, so bytes 34 12 read with size 2 give 0x1234. The caller
        // must already have checked that at + size fits in bytes.
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

/// GUID text of a frame's 16 video ID bytes: the first three groups little-endian.
std::string videoIDText(const std::string& bytes) {
    // The first four bytes are reversed and the next two pairs are swapped. Bytes 00 11 22 33 44
    // 55 66 77 88 99 AA BB CC DD EE FF read as 33221100-5544-7766-8899-AABBCCDDEEFF.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        const auto byte = static_cast<unsigned char>(bytes[order[i]]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

bool decodeJPEG(RecordedUpload& upload) {
    tjhandle handle = tjInitDecompress();
    if (handle == nullptr) {
        return false;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    const auto* data = upload.jpeg.data();
    const auto size = static_cast<unsigned long>(upload.jpeg.size());
    bool decoded = false;
    // The header is read first to size the buffer. The limit test divides instead of multiplying,
    // so width*height cannot overflow before it is compared.
    if (!upload.jpeg.empty() &&
        tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) == 0 && width > 0 &&
        height > 0 && static_cast<std::size_t>(width) <= kMaximumPixels / static_cast<std::size_t>(height)) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
        if (tjDecompress2(handle, data, size, rgba.data(), width, width * 4, height, TJPF_RGBA, 0) == 0) {
            // Width, height and pixels are set only after a full decode, so a failed decode leaves
            // width 0.
            upload.width = width;
            upload.height = height;
            upload.rgba = std::move(rgba);
            decoded = true;
        }
    }
    tjDestroy(handle);
    return decoded;
}

}  // namespace

UploadServer::UploadServer(std::shared_ptr<RequestHandler> next, std::string serviceAlias)
    : next_(std::move(next)), prefix_("/" + serviceAlias + "/Video/") {}

void UploadServer::addStream(const std::string& videoID) {
    std::lock_guard lock(mutex_);
    streams_.insert(upper(videoID));
}

void UploadServer::removeStream(const std::string& videoID) {
    std::lock_guard lock(mutex_);
    streams_.erase(upper(videoID));
}

void UploadServer::enqueueFault(const std::string& videoID, ScriptedReply fault) {
    std::lock_guard lock(mutex_);
    faults_[upper(videoID)].push_back(std::move(fault));
}

std::vector<RecordedUpload> UploadServer::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::size_t UploadServer::uploadCount() const {
    std::lock_guard lock(mutex_);
    return uploads_.size();
}

RecordedUpload UploadServer::decode(const std::string& body, const std::string& pathVideoID) {
    RecordedUpload upload;
    upload.pathVideoID = pathVideoID;
    upload.body = body;
    if (body.size() < kFrameHeaderSize) {
        upload.brokenBecause = "shorter than a frame header";
        return upload;
    }
    upload.frameVideoID = videoIDText(body);
    // The eight bytes are taken as the bits of a double, not as an integer count.
    upload.timestampSeconds = std::bit_cast<double>(readLittleEndian(body, 16, 8));
    upload.frameNumber = static_cast<std::uint32_t>(readLittleEndian(body, 24, 4));
    upload.dataSize = static_cast<std::uint32_t>(readLittleEndian(body, 28, 4));
    upload.headerSize = static_cast<std::uint16_t>(readLittleEndian(body, 32, 2));
    upload.flags = static_cast<std::uint16_t>(readLittleEndian(body, 34, 2));

    const bool hasLocation = (upload.flags & kLocationFlag) != 0;
    const std::size_t expectedHeader = kFrameHeaderSize + (hasLocation ? kLocationBlockSize : 0);
    // Checks run in this order and the first failure names the reason. Any set bit besides the
    // location bit is refused before the header size is looked at.
    if ((upload.flags & ~kLocationFlag) != 0) {
        upload.brokenBecause = "extension flags other than location";
    } else if (upload.headerSize != expectedHeader) {
        upload.brokenBecause = "header size does not match the flags";
    } else if (body.size() < expectedHeader || body.size() - expectedHeader != upload.dataSize) {
        upload.brokenBecause = "data size does not match the body";
    } else if (upper(upload.frameVideoID) != upper(pathVideoID)) {
        upload.brokenBecause = "video ID differs from the path";
    }
    if (!upload.brokenBecause.empty()) {
        return upload;
    }
    if (hasLocation) {
        upload.locationBytes.assign(body.begin() + kFrameHeaderSize, body.begin() + expectedHeader);
        // The block's twelve fields in the order they travel.
        static constexpr std::uint32_t QVSDKLocationHeader::*fields[12] = {&QVSDKLocationHeader::headerSize,
                                                                           &QVSDKLocationHeader::version,
                                                                           &QVSDKLocationHeader::source,
                                                                           &QVSDKLocationHeader::reserved,
                                                                           &QVSDKLocationHeader::validFields,
                                                                           &QVSDKLocationHeader::longitude,
                                                                           &QVSDKLocationHeader::latitude,
                                                                           &QVSDKLocationHeader::altitude,
                                                                           &QVSDKLocationHeader::horizontalAccuracy,
                                                                           &QVSDKLocationHeader::verticalAccuracy,
                                                                           &QVSDKLocationHeader::speed,
                                                                           &QVSDKLocationHeader::azimuth};
        QVSDKLocationHeader header;
        for (std::size_t i = 0; i < 12; ++i) {
            // Field i sits at byte 36 + 4i of the body.
            header.*fields[i] = static_cast<std::uint32_t>(readLittleEndian(body, kFrameHeaderSize + 4 * i, 4));
        }
        upload.location = header;
    }
    // The size checks above make this exactly dataSize bytes.
    upload.jpeg.assign(body.begin() + static_cast<std::ptrdiff_t>(expectedHeader), body.end());
    if (!decodeJPEG(upload)) {
        upload.brokenBecause = "payload is no decodable JPEG";
    }
    return upload;
}

ScriptedReply UploadServer::handle(const RecordedRequest& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    // The query string is cut off before the prefix test. Any other request is passed on, or
    // answered 404 when there is no next handler.
    if (request.method != "POST" || !path.starts_with(prefix_)) {
        return next_ ? next_->handle(request) : ScriptedReply::withStatus(404, "Not found");
    }
    const std::string videoID = path.substr(prefix_.size());
    // decode touches no member, so the JPEG decode runs without holding mutex_.
    RecordedUpload upload = decode(request.body, videoID);
    std::optional<ScriptedReply> reply;
    {
        std::lock_guard lock(mutex_);
        const std::string key = upper(videoID);
        // An unknown stream is answered 404 before faults are looked at, so a fault queued for it
        // stays queued. A fault then takes precedence over the 400 of a broken frame, and it is
        // used up even when the frame was good.
        if (!streams_.contains(key)) {
            reply = ScriptedReply::withStatus(404, "Unknown video stream");
        } else if (auto found = faults_.find(key); found != faults_.end() && !found->second.empty()) {
            reply = std::move(found->second.front());
            found->second.pop_front();
        } else if (!upload.brokenBecause.empty()) {
            reply = ScriptedReply::withStatus(400, "Broken frame: " + upload.brokenBecause);
        } else {
            reply = ScriptedReply::withStatus(200, "");
        }
        // A reply that does not answer with a status, such as a dropped connection, records 0.
        upload.answeredStatus = reply->action == ScriptedReply::Action::reply ? reply->status : 0;
        // Every request that got this far is recorded, including those refused with 404 or 400.
        uploads_.push_back(std::move(upload));
    }
    return *reply;
}

}  // namespace qvsdk::test
