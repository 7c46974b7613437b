#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace qvsdk {

struct HttpRequest;
class HttpSynchronousSession;
class Image;
class PixelBuffer;
class QVSDKLocationData;
class QVSDKUpstreamVideoConnectionDelegate;

/// The error domain of a failed upload.
inline constexpr const char* QVSDKUpstreamVideoConnectionErrorDomain = "QVUpstreamVideoConnection";

/// Sends the device's camera images to the server as a video stream: each pixel buffer handed over
/// becomes a JPEG in a binary frame (with a location block while location is on), posted to
/// "<base URL>/<service alias>/Video/<video ID>" on a thread of its own.
///
/// Threads: `uploadFromBuffer` may be called from any thread (the camera's) and returns at once;
/// each upload runs on a background thread of its own (`performInBackground`), reports success on
/// that thread and failure on the main loop (while the upload thread waits). Every accessor is safe
/// from any thread. An upload whose connection is released while it runs ends without reporting;
/// so does one still running when the process exits, which waits for it. An upload gives up when
/// its exchange makes no progress (no byte sent or received) for 60 seconds.
///
/// One upload is meant to be in flight at a time: hand over the next buffer once
/// `readyForModeData()` is true again.
class QVSDK_EXPORT QVSDKUpstreamVideoConnection : public QVSDKVideoConnection {
public:
    /// A point in time.
    using Date = std::chrono::system_clock::time_point;

    /// A connection for the stream `videoID` of `controlConnection` (held weakly), prepared: its
    /// upload URL is built and it is ready for data.
    static std::shared_ptr<QVSDKUpstreamVideoConnection> create(
        const std::shared_ptr<QVSDKConnection>& controlConnection, std::string videoID, bool locationSupportedByServer);

    ~QVSDKUpstreamVideoConnection() override;

    /// Builds the upload URL from the control connection's URL and service alias, writes it to the
    /// console and makes the connection ready for data. Without a control connection, URL or
    /// service alias there is no upload URL, and every upload fails.
    void prepare();

    /// Always pull.
    QVSDKVideoConnectionMethod method() const override;
    /// The connection counts as open again.
    void open();
    /// Later uploads are skipped, and the connection the uploads kept open closes (an upload under way
    /// closes it as it ends).
    void close() override;

    /// Copies the buffer's pixels on the calling thread (turned by 180 degrees when
    /// `videoDeviceIndex()` is not 0, into memory kept from earlier frames), then encodes them (the
    /// JPEG of `imageFromSampleImageBuffer`'s image) and uploads them on a background thread; returns
    /// at once. `readyForModeData()` is false until the upload succeeds.
    void uploadFromBuffer(PixelBuffer& buffer);
    /// The buffer's pixels as an image, turned by 180 degrees when `videoDeviceIndex()` is not 0;
    /// nothing when the buffer cannot be read.
    std::shared_ptr<Image> imageFromSampleImageBuffer(PixelBuffer& buffer) const;
    /// `image` drawn rotated about its centre by `angle` degrees (counter-clockwise as seen) into
    /// an image of the rotated image's bounding size; nothing when it cannot be drawn.
    static std::shared_ptr<Image> CGImageRotatedByAngle(const std::shared_ptr<Image>& image, double angle);
    /// One upload of `image`, on the calling thread: skipped when the connection is closed; the
    /// frame is posted and the outcome reported (see the class comment).
    void uploadImage(const std::shared_ptr<Image>& image);

    /// The video ID in frame byte order; nothing when it is not GUID text.
    std::optional<std::array<std::uint8_t, 16>> uuidBytes() const;
    /// Tells the upload delegate of a failure. Meant for the main loop.
    void informUpstreamDelegateOfError(const QVSDKError& error);

    /// Drops the location block; with `enable` on a server that accepts location, starts a new one.
    void enableLocation(bool enable);

    // ---- Fields

    /** @{ */
    /// True when the next pixel buffer may be handed over.
    bool readyForModeData() const { return readyForModeData_.load(); }
    void setReadyForModeData(bool ready) { readyForModeData_.store(ready); }
    /** @} */
    /// The server accepts location blocks.
    bool locationSupportedByServer() const { return locationSupportedByServer_; }
    /** @{ */
    /// Adjust the JPEG quality to the upload rate after every upload.
    bool automatic() const { return automatic_.load(); }
    void setAutomatic(bool automatic) { automatic_.store(automatic); }
    /** @} */
    /** @{ */
    /// The JPEG quality, 0.0 (smallest) to 1.0 (best); the encoder takes a value outside that range
    /// as its nearest end.
    double compression() const { return compression_.load(); }
    void setCompression(double compression) { compression_.store(compression); }
    /** @} */
    /** @{ */
    /// The receiver of upload events (held weakly).
    std::shared_ptr<QVSDKUpstreamVideoConnectionDelegate> upstreamEventsDelegate() const;
    void setUpstreamEventsDelegate(const std::shared_ptr<QVSDKUpstreamVideoConnectionDelegate>& delegate);
    /** @} */
    /** @{ */
    /// The location block sent with every frame while present.
    std::shared_ptr<QVSDKLocationData> location() const;
    void setLocation(std::shared_ptr<QVSDKLocationData> location);
    /** @} */
    /** @{ */
    /// When the last successful upload finished.
    std::optional<Date> fpsStartTime() const;
    void setFpsStartTime(std::optional<Date> time);
    /** @} */
    /** @{ */
    /// The capture device; any value but 0 turns every image by 180 degrees.
    std::size_t videoDeviceIndex() const { return videoDeviceIndex_.load(); }
    void setVideoDeviceIndex(std::size_t index) { videoDeviceIndex_.store(index); }
    /** @} */

protected:
    /// Use `create`.
    QVSDKUpstreamVideoConnection(const std::shared_ptr<QVSDKConnection>& controlConnection, std::string videoID,
                                 bool locationSupportedByServer);

private:
    struct FrameScratch;
    /// The JPEG of one frame at the given quality, empty when it cannot be made; it stays valid until
    /// the function is called again or destroyed.
    using Encode = std::function<std::span<const std::uint8_t>(double quality)>;

    /// One upload, on the calling thread (see `uploadImage`).
    static void runUpload(const std::weak_ptr<QVSDKUpstreamVideoConnection>& weakConnection, Encode encode);

    /// The memory of an earlier frame when it is free, else new memory.
    std::shared_ptr<FrameScratch> takeScratch();
    /// Keeps a frame's memory for the next frame.
    void keepScratch(std::shared_ptr<FrameScratch> scratch);

    /// The POST for the prepared URL, or nothing when there is none.
    std::optional<HttpRequest> preparedRequest() const;
    /// Reports a failed upload on the main loop and waits until it has been told.
    void reportFailure(const QVSDKError& error);
    /// Updates the rate average and the automatic quality after a successful upload; returns the
    /// new average.
    float recordSuccessfulUpload();

    std::atomic<bool> readyForModeData_{false};
    const bool locationSupportedByServer_;
    std::atomic<bool> automatic_{false};
    std::atomic<double> compression_{0.0};
    std::atomic<std::size_t> videoDeviceIndex_{0};

    /// The frames go one after the other over one kept-open connection of this stream's own.
    const std::shared_ptr<HttpSynchronousSession> uploadSession_;

    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<const HttpRequest> request_;
    float fps_ = 0;
    std::optional<Date> fpsStartTime_;
    std::weak_ptr<QVSDKUpstreamVideoConnectionDelegate> upstreamEventsDelegate_;
    std::shared_ptr<QVSDKLocationData> location_;
    std::shared_ptr<FrameScratch> spareScratch_;
};

}  // namespace qvsdk
