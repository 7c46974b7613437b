#pragma once

#include "qvsdk/QVSDKExport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qvsdk {

class QVSDKConnection;
class QVSDKVideoConnectionDelegate;

/// How a stream's frames travel. Every 32-bit value is a valid value; only 1 means pull.
enum class QVSDKVideoConnectionMethod : std::uint32_t {
    QVSDKVideoConnectionMethodPush = 0,  ///< one request, a continuous stream
    QVSDKVideoConnectionMethodPull = 1,  ///< one request per frame
};

/// The kind of stream. Every 32-bit value is a valid value.
enum class QVSDKVideoConnectionSignal : std::uint32_t {
    QVSDKVideoConnectionSignalLive = 0,
    QVSDKVideoConnectionSignalPlayback = 1,
    QVSDKVideoConnectionSignalUpload = 2,
};

/// The common base of the receiving and the uploading video connection.
class QVSDK_EXPORT QVSDKVideoConnection : public std::enable_shared_from_this<QVSDKVideoConnection> {
public:
    virtual ~QVSDKVideoConnection();

    /// A connection of `controlConnection` (held weakly) for the stream `videoID`, without a transport.
    static std::shared_ptr<QVSDKVideoConnection> create(const std::shared_ptr<QVSDKConnection>& controlConnection,
                                                        std::string videoID);

    /// The server's video ID of the stream.
    const std::string& videoID() const { return videoID_; }
    /// The control connection that opened the stream; none once it is gone.
    std::shared_ptr<QVSDKConnection> metaConnection() const { return metaConnection_.lock(); }
    /** @{ */
    /// The receiver of stream events (held weakly).
    std::shared_ptr<QVSDKVideoConnectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<QVSDKVideoConnectionDelegate>& delegate) { delegate_ = delegate; }
    /** @} */

    /// True until the connection is closed (also before it was ever opened). Safe from any thread.
    bool isOpened() const { return !finished_.load(); }
    /// The transfer method; push for the base.
    virtual QVSDKVideoConnectionMethod method() const;
    /// Closes the transport; the base has none and does nothing.
    virtual void close();

protected:
    /// For the subclasses' `create`.
    QVSDKVideoConnection(const std::shared_ptr<QVSDKConnection>& controlConnection, std::string videoID);
    /// Marks the connection closed (true) or open (false).
    void setFinished(bool finished) { finished_.store(finished); }

private:
    std::string videoID_;
    std::weak_ptr<QVSDKConnection> metaConnection_;
    std::weak_ptr<QVSDKVideoConnectionDelegate> delegate_;
    std::atomic<bool> finished_{false};
};

}  // namespace qvsdk
