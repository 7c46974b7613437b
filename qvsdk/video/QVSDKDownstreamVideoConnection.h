#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/Size.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/video/QVSDKVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionDelegate.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace qvsdk {

class QVSDKConnection;
class SocketStream;
class Timer;
class VideoStreamCutter;
namespace detail {
class ConsoleLimiter;
}

/// Receives one live or playback stream: connects a socket (TLS for a secure server) to the
/// server's host and port, sends one HTTP/1.0 GET for the stream's video ID, reads the answer header
/// and cuts the binary frames out of the byte stream, handing each parsed frame to its delegate.
/// Push: one request, frames until the server ends the stream. Pull: one frame per answer; each end
/// of the socket makes a new socket and a new request.
///
/// A broken socket (reset, refused, an answer header over its bound, a failed TLS handshake) finishes
/// the connection and is reported to the delegate as `videoConnectionFailedWithError` with the
/// socket's error, once the socket is closed. A pull stream whose answers bring no frame waits before
/// asking again, longer after each empty answer (see `detail::pullWait`), and asks at once again
/// after an answer with a frame.
///
/// Everything runs on the loop of the thread that created the connection; use it only there. The
/// socket's events hold the connection weakly: a connection nobody holds any more is freed, and its
/// socket is closed with it. A delegate may `close()`, `reopen()` or let go of the connection inside
/// any callback: nothing more of the socket it was reading is delivered.
class QVSDK_EXPORT QVSDKDownstreamVideoConnection : public QVSDKVideoConnection {
public:
    /// A connection to the server of `controlConnection`: its server info's host, port and security
    /// flag, or without a server info, the host, port and scheme of its command URL. The socket pair
    /// is made at once; nothing is sent until `open()`.
    static std::shared_ptr<QVSDKDownstreamVideoConnection> create(
        const std::shared_ptr<QVSDKConnection>& controlConnection, std::string cameraID, std::string videoID,
        QVSDKVideoConnectionMethod method, QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding);

    /// A connection to the host and port of `serverURL`, without a control connection: the socket is
    /// always plain TCP, the indicator calls reach nobody and `setDesiredFps` has no effect.
    static std::shared_ptr<QVSDKDownstreamVideoConnection> create(
        const URL& serverURL, std::string cameraID, std::string videoID, QVSDKVideoConnectionMethod method,
        QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding);

    ~QVSDKDownstreamVideoConnection() override;
    QVSDKDownstreamVideoConnection(const QVSDKDownstreamVideoConnection&) = delete;
    QVSDKDownstreamVideoConnection& operator=(const QVSDKDownstreamVideoConnection&) = delete;

    /// Makes a new socket pair to the lower-cased server address and port (TLS when the control
    /// connection's server was secure when this connection was made, like the address and port, so
    /// that no later socket of the stream falls back to plain TCP). Nothing is sent yet.
    void prepare();
    /// Opens the socket; the request goes out once it is connected. Call it once the delegate is set.
    /// On a connection whose socket was closed (by `close()`, an error or the end of a push stream)
    /// it connects anew, as `reopen()` does: `close()` and `open()` pause and resume a stream. A pull
    /// stream waiting to ask again after answers without a frame keeps its wait.
    void open();
    /// Closes the socket and drops what was received, and ends a pull stream's wait; the connection
    /// is finished.
    void close() override;
    /// Closes the socket (ending a pull stream's wait), drops what was received from it, prepares a
    /// new one and opens it.
    void reopen();
    /// The stored method (any value but 0 behaves as pull).
    QVSDKVideoConnectionMethod method() const override { return method_; }

    /// Asks the control connection to change the stream's frame rate; the handlers are passed on.
    /// Without a control connection nothing happens.
    void setDesiredFps(std::int64_t fps, QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);

    /** @{ */
    /// The stream's source size, camera ID and signal, and the server address and port its sockets
    /// connect to.
    Size sourceSize() const { return sourceSize_; }
    void setSourceSize(Size sourceSize) { sourceSize_ = sourceSize; }
    const std::string& cameraID() const { return cameraID_; }
    QVSDKVideoConnectionSignal signal() const { return signal_; }
    const std::string& serverAddress() const { return serverAddress_; }
    std::uint64_t serverPort() const { return serverPort_; }
    /** @} */

    // The camera's capabilities and the size flag of the stream request; the connection never reads them.
    /** @{ */
    /// The camera's capabilities from the stream reply (live, playback, PTZ, presets, sequences, AVI and
    /// JPEG exports) and whether the original size was requested.
    bool supportsLive() const { return supportsLive_; }
    void setSupportsLive(bool value) { supportsLive_ = value; }
    bool supportsPlayback() const { return supportsPlayback_; }
    void setSupportsPlayback(bool value) { supportsPlayback_ = value; }
    bool supportsPTZ() const { return supportsPTZ_; }
    void setSupportsPTZ(bool value) { supportsPTZ_ = value; }
    bool supportsPTZPresets() const { return supportsPTZPresets_; }
    void setSupportsPTZPresets(bool value) { supportsPTZPresets_ = value; }
    bool supportsSequences() const { return supportsSequences_; }
    void setSupportsSequences(bool value) { supportsSequences_ = value; }
    bool supportsAviExports() const { return supportsAviExports_; }
    void setSupportsAviExports(bool value) { supportsAviExports_ = value; }
    bool supportsJpegExports() const { return supportsJpegExports_; }
    void setSupportsJpegExports(bool value) { supportsJpegExports_ = value; }
    bool originalSizeRequested() const { return originalSizeRequested_; }
    void setOriginalSizeRequested(bool value) { originalSizeRequested_ = value; }
    /** @} */

private:
    QVSDKDownstreamVideoConnection(const std::shared_ptr<QVSDKConnection>& controlConnection, std::string cameraID,
                                   std::string videoID, QVSDKVideoConnectionMethod method,
                                   QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding,
                                   std::string serverAddress, std::uint64_t serverPort, bool secure);

    struct Events;
    friend struct Events;

    std::shared_ptr<QVSDKDownstreamVideoConnection> self();
    bool isSecure() const;
    void closeStreams();
    /// A broken stream: both directions closed, the connection finished, then the delegate told.
    void streamFailed(const QVSDKError& error);
    /// The end of a pull answer: the next request at once when the answer brought a frame, otherwise
    /// after a wait that grows with every empty answer in a row.
    void requestNextAnswer();
    void endPullWait();
    void updateNetworkIndicator();

    QVSDKVideoConnectionMethod method_;
    QVSDKVideoConnectionSignal signal_;
    std::string serverAddress_;
    std::uint64_t serverPort_;
    bool secure_;
    std::shared_ptr<SocketStream> stream_;
    std::unique_ptr<std::array<std::uint8_t, 512>> buffer_;  // the read buffer, while the input is open
    Size sourceSize_;
    std::string cameraID_;
    bool usesTranscoding_;
    bool receivedResponseSentToDelegate_ = false;
    std::unique_ptr<VideoStreamCutter> cutter_;
    // Limits what the socket's events write on the console: the peer decides how often they do.
    std::shared_ptr<detail::ConsoleLimiter> consoleLimiter_;
    bool answerBroughtFrame_ = false;     // the current socket delivered a frame
    std::uint32_t emptyAnswers_ = 0;      // pull answers in a row that brought no frame
    std::shared_ptr<Timer> pullWait_;     // the wait before the next pull request
    bool supportsLive_ = false;
    bool supportsPlayback_ = false;
    bool supportsPTZ_ = false;
    bool supportsPTZPresets_ = false;
    bool supportsSequences_ = false;
    bool supportsAviExports_ = false;
    bool supportsJpegExports_ = false;
    bool originalSizeRequested_ = false;
};

}  // namespace qvsdk
