#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"

#include <memory>
#include <string>
#include <vector>

namespace qvsdk {

class QVSDKDownstreamVideoConnection;
class QVSDKVideoConnectionFrame;
class QVSDKVideoConnectionSegment;

/// The host's receiver of one receiving video connection's stream events. Every callback is
/// optional: one that is not overridden does nothing. Callbacks run on the loop of the thread that
/// created the connection, inside its stream event.
class QVSDK_EXPORT QVSDKVideoConnectionDelegate {
public:
    virtual ~QVSDKVideoConnectionDelegate() = default;

    /// The answer header of a socket ended: every time in push mode, only the first answer since
    /// creation or the last close in pull mode. Sent before the status is tested.
    virtual void videoConnectionReceivedResponse(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                                 const std::vector<std::string>& /*headerLines*/) {}
    /// The stream failed, once its socket is closed: the answer's status was 400 or more (domain
    /// "Quorvel", code -7, the status line as description; the connection stays open until closed or
    /// reopened), or the socket broke: reset, refused, its TLS handshake failed or its answer header
    /// outgrew its bound (the socket's `URLError`; the connection is finished). Calling `reopen()`
    /// here tries again on a new socket.
    virtual void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                                const QVSDKError& /*error*/) {}
    /// A valid frame: always when the stream is transcoded, otherwise when it has a payload.
    virtual void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                              const std::shared_ptr<QVSDKVideoConnectionFrame>& /*frame*/) {}
    /// A valid frame without payload on a stream that is not transcoded.
    virtual void videoConnectionReceivedHeadersForFrame(
        const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
        const std::shared_ptr<QVSDKVideoConnectionFrame>& /*frame*/) {}
    /// Never called: the library reads no playlist, and a segmented stream's frames arrive through
    /// `videoConnectionReceivedFrame` and `videoConnectionReceivedHeadersForFrame` like any other.
    virtual void videoConnectionReceivedPlaylist(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                                 const std::shared_ptr<QVSDKVideoConnectionSegment>& /*segment*/) {}
    /// The server ended a push stream while the connection was not finished.
    virtual void videoConnectionFinished(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/) {}
};

}  // namespace qvsdk
