#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/StringEncoding.h"
#include "qvsdk/platform/detail/BGRAPixels.h"
#include "qvsdk/platform/detail/JPEGEncoding.h"
#include "qvsdk/platform/detail/BackgroundThread.h"
#include "qvsdk/platform/detail/HttpRequest.h"
#include "qvsdk/platform/detail/HttpSynchronousSession.h"
#include "qvsdk/platform/detail/ImageDrawing.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/video/QVSDKLocationData.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"
#include "qvsdk/video/detail/QVSDKUploadRate.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qvsdk {

namespace {

using Self = QVSDKUpstreamVideoConnection;
using Disposition = AuthenticationChallenge::Disposition;

/// How long an upload's exchange may go without progress (no byte sent or received) before it fails.
constexpr std::chrono::seconds kUploadProgressTimeout{60};

/// The turn given to the images of every capture device but the first.
constexpr double kOtherDeviceRotation = 180.0;

/// One uploaded frame: the 36-byte header, the location block when there is one, the JPEG.
std::vector<std::uint8_t> frameBody(const VideoIDBytes& videoID, double secondsSince1970,
                                    std::span<const std::uint8_t> jpeg,
                                    const std::optional<std::vector<std::uint8_t>>& locationBlock) {
    const std::size_t headerSize =
        QVSDKVideoConnectionFrame::kBaseHeaderSize + (locationBlock ? locationBlock->size() : 0);
    std::vector<std::uint8_t> body(videoID.begin(), videoID.end());
    body.reserve(headerSize + jpeg.size());
    appendLittleEndian(body, std::bit_cast<std::uint64_t>(secondsSince1970), 8);
    appendLittleEndian(body, 0, 4);  // frame number
    appendLittleEndian(body, jpeg.size(), 4);
    appendLittleEndian(body, headerSize, 2);
    appendLittleEndian(body, locationBlock ? QVSDKFrameExtensionFlagLocation : 0, 2);
    if (locationBlock) {
        body.insert(body.end(), locationBlock->begin(), locationBlock->end());
    }
    body.insert(body.end(), jpeg.begin(), jpeg.end());
    return body;
}

QVSDKError uploadError(std::int64_t code, std::string description,
                       std::shared_ptr<const QVSDKError> underlyingError = nullptr) {
    return QVSDKError(QVSDKUpstreamVideoConnectionErrorDomain, code, std::move(description),
                      std::move(underlyingError));
}

/// The quality handed to the encoder: within 0.0 to 1.0 (0.0 for a value that is not a number).
double encoderQuality(double compression) { return std::isnan(compression) ? 0.0 : std::clamp(compression, 0.0, 1.0); }

/// Decides the server trust of an upload's TLS connection, on the upload thread: a chain that
/// validates for the host, or a certificate the host approved on the control connection. The
/// control connection is asked on the main loop, which owns it (and so also lets go of it there).
HttpSession::ChallengeHandler uploadTrust(std::weak_ptr<Self> weakConnection) {
    return [weakConnection = std::move(weakConnection)](const AuthenticationChallenge& challenge,
                                                        const HttpSession::ChallengeAnswer& answer) {
        const auto& trust = challenge.serverTrust();
        if (challenge.authenticationMethod() != AuthenticationChallenge::AuthenticationMethod::serverTrust) {
            answer(Disposition::useCredential);  // goes on without a client certificate
            return;
        }
        if (trust && trust->defaultValidationPassed()) {
            answer(Disposition::useCredential);
            return;
        }
        // Shared with the question, which the main loop may still hold after the process began to exit
        // and this thread stopped waiting for it.
        auto approved = std::make_shared<std::atomic<bool>>(false);
        if (trust && !trust->certificates().empty()) {
            performOnMainLoopAndWait([weakConnection, approved, leaf = trust->certificates().front()] {
                const auto connection = weakConnection.lock();
                const auto control = connection ? connection->metaConnection() : nullptr;
                approved->store(control && control->isApprovedCertificate(leaf));
            });
        }
        answer(approved->load() ? Disposition::useCredential : Disposition::cancelAuthenticationChallenge);
    };
}

/// The upload URL of a control connection set up by its command URL alone: the command URL's
/// scheme, host and port, and its path with the last segment (the command end point) replaced by
/// "Video/" and the video ID; the segment before the end point is the service alias ("QuorvelMobile"
/// in ".../QuorvelMobile/Communication"). A path of one segment or none has no alias, and the
/// standard one is taken.
std::string uploadURLText(const URL& commandURL, const std::string& videoID) {
    const std::string& text = commandURL.absoluteString();
    const std::size_t authority = text.find("://");
    const std::string origin =
        authority == std::string::npos ? text : text.substr(0, text.find_first_of("/?#", authority + 3));
    std::vector<std::string> segments;
    const std::string& path = commandURL.path();
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            segments.push_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    if (segments.size() < 2) {
        segments.assign(1, std::string(QVSDKTallowmereQuorvelServiceAlias));
    } else {
        segments.pop_back();
    }
    std::string url = origin;
    for (const auto& segment : segments) {
        url.append("/").append(segment);
    }
    return url.append("/Video/").append(videoID);
}

/// The connection's own hold on itself, as its derived type.
std::shared_ptr<Self> strongSelf(Self& connection) {
    return std::static_pointer_cast<Self>(connection.shared_from_this());
}

}  // namespace

/// One camera frame on its way: its pixels copied out of the camera's buffer (turned when the
/// capture device asks for it), and the encoder's output. Kept for the next frame, so that frames of
/// one size reuse the same memory rather than each taking (and faulting in) megabytes of new memory.
struct QVSDK_NO_EXPORT QVSDKUpstreamVideoConnection::FrameScratch {
    /// Copies the camera's pixels, turned by 180 degrees with `halfTurn`; false when the buffer
    /// cannot be read or is too large.
    bool copyFrom(const std::uint8_t* source, std::size_t w, std::size_t h, std::size_t bytesPerRow, bool halfTurn) {
        if (source == nullptr || w == 0 || h == 0 || w > Image::kMaximumPixelCount / h || bytesPerRow / 4 < w) {
            return false;
        }
        if (capacity < w * h * 4) {
            pixels = std::make_unique_for_overwrite<std::uint8_t[]>(w * h * 4);
            capacity = w * h * 4;
        }
        width = w;
        height = h;
        opaque = detail::copyPixels(source, w, h, bytesPerRow, pixels.get(), halfTurn);
        return true;
    }

    /// The JPEG of the copied pixels: camera pixels are opaque, and their premultiplied colour is the
    /// straight colour the encoder takes; any other pixels are made straight first.
    std::span<const std::uint8_t> encode(double quality) {
        if (!opaque) {
            detail::unpremultiplyInPlace(pixels.get(), width * height);
        }
        return detail::encodeBGRXAsJPEG(pixels.get(), width, height, width * 4, quality, jpeg);
    }

    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t capacity = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    /// Every copied pixel is opaque, so its premultiplied colour is its straight colour.
    bool opaque = true;
    detail::JPEGBuffer jpeg;
};

// Holds the connection only while it reads or reports, so that a connection released during the
// exchange is not kept for it; the upload then ends silently.
void QVSDKUpstreamVideoConnection::runUpload(const std::weak_ptr<Self>& weakConnection, Encode encode) {
    std::optional<HttpRequest> request;
    std::shared_ptr<HttpSynchronousSession> session;
    double quality = 0;
    std::size_t jpegSize = 0;
    {
        const auto connection = weakConnection.lock();
        if (!connection || !connection->isOpened()) {
            return;
        }
        // An upload that cannot be made is refused through the delegate, and nothing is sent.
        const auto refuse = [&](const std::string& description) {
            console("Upload not sent: %s", description.c_str());
            connection->reportFailure(uploadError(0, description));
        };
        request = connection->preparedRequest();
        if (!request) {
            refuse("No upload URL: the control connection has no server information");
            return;
        }
        const auto videoID = connection->uuidBytes();
        if (!videoID) {
            refuse("The video ID \"" + connection->videoID() + "\" is not a GUID");
            return;
        }
        quality = encoderQuality(connection->compression());
        const std::span<const std::uint8_t> jpeg = encode(quality);
        if (jpeg.empty()) {
            refuse("The camera image could not be encoded as JPEG");
            return;
        }
        jpegSize = jpeg.size();
        std::optional<std::vector<std::uint8_t>> locationBlock;
        if (const auto location = connection->location()) {
            locationBlock = location->locationHeaderData();
        }
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        request->body = frameBody(*videoID, now, jpeg, locationBlock);
        // A frame goes out once more only when its kept-open connection ended before any byte of
        // the answer. The server closed it as the frame crossed, or read the frame and closed
        // without answering, which this side cannot tell apart: in the second case the server
        // receives the frame twice, with the same time stamp.
        request->idempotent = true;
        encode = nullptr;  // lets go of the frame's memory, which the request no longer needs
        session = connection->uploadSession_;
    }

    console("=== Uploading frame ...");
    const HttpSynchronousResponse response = session->send(std::move(*request), uploadTrust(weakConnection));

    // An upload cut short by the process's exit reports nothing: the main loop and the host's objects
    // are going away.
    if (backgroundTasksShouldEnd()) {
        return;
    }
    const auto connection = weakConnection.lock();
    if (!connection) {
        return;
    }
    if (response.error || response.statusCode != 200) {
        std::shared_ptr<const QVSDKError> cause;
        if (response.error) {
            cause = std::make_shared<const QVSDKError>(*response.error);
        }
        const int status = response.statusCode.value_or(0);
        connection->reportFailure(uploadError(status, "HTTP status not OK (200)", std::move(cause)));
        const HttpSession::Data& data = response.data ? *response.data : HttpSession::Data{};
        const auto text = stringWithData(data, StringEncoding::utf8);
        console("Error during upload: status code is %ld response text:\n%s", static_cast<long>(status),
                text ? text->c_str() : "(null)");
        return;
    }
    console("=== Uploaded frame!");
    const float average = connection->recordSuccessfulUpload();
    if (const auto delegate = connection->upstreamEventsDelegate()) {
        delegate->upstreamVideoConnection(connection, static_cast<float>(quality), jpegSize,
                                          reportedUploadRate(average));
    }
    connection->setReadyForModeData(true);
}

QVSDKUpstreamVideoConnection::QVSDKUpstreamVideoConnection(const std::shared_ptr<QVSDKConnection>& controlConnection,
                                                           std::string videoID, bool locationSupportedByServer)
    : QVSDKVideoConnection(controlConnection, std::move(videoID)),
      locationSupportedByServer_(locationSupportedByServer),
      uploadSession_(HttpSynchronousSession::create([] {
          HttpSession::Configuration configuration;
          configuration.timeoutIntervalForRequest = kUploadProgressTimeout;
          return configuration;
      }())) {}

QVSDKUpstreamVideoConnection::~QVSDKUpstreamVideoConnection() = default;

std::shared_ptr<QVSDKUpstreamVideoConnection> QVSDKUpstreamVideoConnection::create(
    const std::shared_ptr<QVSDKConnection>& controlConnection, std::string videoID, bool locationSupportedByServer) {
    std::shared_ptr<QVSDKUpstreamVideoConnection> connection(
        new QVSDKUpstreamVideoConnection(controlConnection, std::move(videoID), locationSupportedByServer));
    connection->prepare();
    return connection;
}

void QVSDKUpstreamVideoConnection::prepare() {
    std::optional<HttpRequest> request;
    const auto control = metaConnection();
    const auto serverInfo = control ? control->serverInfo() : nullptr;
    std::optional<std::string> text;
    if (control && control->url() && serverInfo && serverInfo->serviceAlias()) {
        std::string base = control->url()->absoluteString();
        const std::string& endPoint = control->urlEntPoint();
        if (!endPoint.empty() && base.ends_with(endPoint)) {
            base.erase(base.find(endPoint));
        }
        text = base + "/" + *serverInfo->serviceAlias() + "/Video/" + videoID();
    } else if (control && control->url() && !serverInfo) {
        // Set up by URL alone: the video goes where the commands go.
        text = uploadURLText(*control->url(), videoID());
    }
    if (text) {
        if (auto url = URL::fromString(*text)) {
            console("%s", url->debugDescription().c_str());
            request.emplace(HttpRequest{std::move(*url), "POST", {}, {}});
        }
    }
    if (!request) {
        console("No upload URL for video %s: the control connection has no server information", videoID().c_str());
    }
    {
        std::lock_guard lock(mutex_);
        request_ = request ? std::make_shared<const HttpRequest>(std::move(*request)) : nullptr;
    }
    setReadyForModeData(true);
}

QVSDKVideoConnectionMethod QVSDKUpstreamVideoConnection::method() const {
    return QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull;
}

void QVSDKUpstreamVideoConnection::open() { setFinished(false); }

void QVSDKUpstreamVideoConnection::close() {
    setFinished(true);
    uploadSession_->closeConnections();
}

// The caller's thread only copies the pixels (turning them on the way when asked); they are encoded
// on the upload's thread. The pixels the caller gets as an image from `imageFromSampleImageBuffer`
// and these encode to the same JPEG.
void QVSDKUpstreamVideoConnection::uploadFromBuffer(PixelBuffer& buffer) {
    setReadyForModeData(false);
    std::weak_ptr<Self> weakSelf = strongSelf(*this);
    // The frame's memory goes back to the connection when the last copy of its encoder goes, which
    // is once its JPEG is in the request, before the request is sent.
    struct Lease {
        std::weak_ptr<Self> owner;
        std::shared_ptr<FrameScratch> frame;
        ~Lease() {
            if (const auto connection = owner.lock(); connection && frame) {
                connection->keepScratch(std::move(frame));
            }
        }
    };
    const std::shared_ptr<Lease> lease(new Lease{weakSelf, takeScratch()});
    buffer.lockBaseAddress();
    const bool copied = lease->frame->copyFrom(buffer.baseAddress(), buffer.width(), buffer.height(),
                                               buffer.bytesPerRow(), videoDeviceIndex() != 0);
    buffer.unlockBaseAddress();
    Encode encode = [lease, copied](double quality) {
        return copied ? lease->frame->encode(quality) : std::span<const std::uint8_t>{};
    };
    if (!performInBackground([weakSelf, encode = std::move(encode)]() mutable { runUpload(weakSelf, std::move(encode)); })) {
        const QVSDKError error = uploadError(0, "No thread could be started for the upload");
        RunLoop::main().post([weakSelf, error] {
            if (const auto connection = weakSelf.lock()) {
                connection->informUpstreamDelegateOfError(error);
            }
        });
    }
}

std::shared_ptr<Image> QVSDKUpstreamVideoConnection::imageFromSampleImageBuffer(PixelBuffer& buffer) const {
    buffer.lockBaseAddress();
    std::shared_ptr<Image> image =
        imageFromPremultipliedBGRA(buffer.baseAddress(), buffer.width(), buffer.height(), buffer.bytesPerRow());
    buffer.unlockBaseAddress();
    if (image && videoDeviceIndex() != 0) {
        image = CGImageRotatedByAngle(image, kOtherDeviceRotation);
    }
    return image;
}

std::shared_ptr<Image> QVSDKUpstreamVideoConnection::CGImageRotatedByAngle(const std::shared_ptr<Image>& image,
                                                                           double angle) {
    return image ? imageRotatedByAngle(*image, angle) : nullptr;
}

void QVSDKUpstreamVideoConnection::uploadImage(const std::shared_ptr<Image>& image) {
    runUpload(strongSelf(*this), [image, jpeg = std::vector<std::uint8_t>{}](double quality) mutable {
        jpeg = image ? image->jpegData(quality) : std::vector<std::uint8_t>{};
        return std::span<const std::uint8_t>(jpeg);
    });
}

std::shared_ptr<QVSDKUpstreamVideoConnection::FrameScratch> QVSDKUpstreamVideoConnection::takeScratch() {
    {
        std::lock_guard lock(mutex_);
        if (spareScratch_) {
            return std::move(spareScratch_);
        }
    }
    return std::make_shared<FrameScratch>();
}

void QVSDKUpstreamVideoConnection::keepScratch(std::shared_ptr<FrameScratch> scratch) {
    std::lock_guard lock(mutex_);
    spareScratch_ = std::move(scratch);
}

std::optional<std::array<std::uint8_t, 16>> QVSDKUpstreamVideoConnection::uuidBytes() const {
    return frameBytesForVideoID(videoID());
}

void QVSDKUpstreamVideoConnection::informUpstreamDelegateOfError(const QVSDKError& error) {
    if (const auto delegate = upstreamEventsDelegate()) {
        delegate->upstreamVideoConnection(strongSelf(*this), error);
    }
}

void QVSDKUpstreamVideoConnection::enableLocation(bool enable) {
    setLocation(enable && locationSupportedByServer_ ? QVSDKLocationData::create() : nullptr);
}

std::shared_ptr<QVSDKUpstreamVideoConnectionDelegate> QVSDKUpstreamVideoConnection::upstreamEventsDelegate() const {
    std::lock_guard lock(mutex_);
    return upstreamEventsDelegate_.lock();
}

void QVSDKUpstreamVideoConnection::setUpstreamEventsDelegate(
    const std::shared_ptr<QVSDKUpstreamVideoConnectionDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    upstreamEventsDelegate_ = delegate;
}

std::shared_ptr<QVSDKLocationData> QVSDKUpstreamVideoConnection::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

void QVSDKUpstreamVideoConnection::setLocation(std::shared_ptr<QVSDKLocationData> location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

std::optional<QVSDKUpstreamVideoConnection::Date> QVSDKUpstreamVideoConnection::fpsStartTime() const {
    std::lock_guard lock(mutex_);
    return fpsStartTime_;
}

void QVSDKUpstreamVideoConnection::setFpsStartTime(std::optional<Date> time) {
    std::lock_guard lock(mutex_);
    fpsStartTime_ = time;
}

std::optional<HttpRequest> QVSDKUpstreamVideoConnection::preparedRequest() const {
    std::lock_guard lock(mutex_);
    if (!request_) {
        return std::nullopt;
    }
    return *request_;
}

void QVSDKUpstreamVideoConnection::reportFailure(const QVSDKError& error) {
    const std::shared_ptr<Self> self = strongSelf(*this);
    performOnMainLoopAndWait([self, error] { self->informUpstreamDelegateOfError(error); });
}

float QVSDKUpstreamVideoConnection::recordSuccessfulUpload() {
    std::lock_guard lock(mutex_);
    const Date now = std::chrono::system_clock::now();
    fps_ = nextUploadRateAverage(fps_, fpsStartTime_, now);
    fpsStartTime_ = now;
    if (automatic()) {
        compression_.store(nextAutomaticCompression(fps_, compression_.load()));
    }
    return fps_;
}

}  // namespace qvsdk
