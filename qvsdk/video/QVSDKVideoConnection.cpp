/*
 * Base video connection: keeps the stream's video ID and a weak reference to its control
 * connection, reports push as its method, and closes nothing; subclasses override both.
 */
#include "qvsdk/video/QVSDKVideoConnection.h"

namespace qvsdk {

QVSDKVideoConnection::QVSDKVideoConnection(const std::shared_ptr<QVSDKConnection>& controlConnection,
                                           std::string videoID)
    : videoID_(std::move(videoID)), metaConnection_(controlConnection) {}

QVSDKVideoConnection::~QVSDKVideoConnection() = default;

std::shared_ptr<QVSDKVideoConnection> QVSDKVideoConnection::create(
    const std::shared_ptr<QVSDKConnection>& controlConnection, std::string videoID) {
    // A plain new, since make_shared cannot reach the protected constructor.
    return std::shared_ptr<QVSDKVideoConnection>(new QVSDKVideoConnection(controlConnection, std::move(videoID)));
}

QVSDKVideoConnectionMethod QVSDKVideoConnection::method() const {
    return QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush;
}

void QVSDKVideoConnection::close() {}

}  // namespace qvsdk
