#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"

#include <cstddef>
#include <memory>

namespace qvsdk {

class QVSDKUpstreamVideoConnection;

/// The receiver of an uploading connection's events. Both callbacks are optional: one that is not
/// overridden does nothing.
class QVSDK_EXPORT QVSDKUpstreamVideoConnectionDelegate {
public:
    virtual ~QVSDKUpstreamVideoConnectionDelegate() = default;

    /// A frame was uploaded: the JPEG quality it was encoded with, the JPEG's length in bytes and
    /// the upload rate average in frames per second, truncated. Runs on the upload's own thread.
    virtual void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/,
                                         float /*compression*/, std::size_t /*size*/, std::size_t /*fps*/) {}

    /// An upload failed. Runs on the main loop while the upload's thread waits for it to return.
    virtual void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/,
                                         const QVSDKError& /*receivedError*/) {}
};

}  // namespace qvsdk
