#pragma once

#include "qvsdk/QVSDKExport.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qvsdk {

class QVMobileSDKConnectionDelegate;

/// The host's record of the mobile server, placed on a connection as `server`. Every operation does
/// nothing by default.
class QVSDK_EXPORT QVSDKHostServer {
public:
    virtual ~QVSDKHostServer() = default;
    /// The server identifier the host expects; none when it has none.
    virtual std::optional<std::string> uuid() { return std::nullopt; }
    /// The server's base URL (the command URL without its endpoint path).
    virtual void setBaseURL(const std::string& /*baseURL*/) {}
    /// The server id of an accepted Connect reply.
    virtual void setUuid(const std::optional<std::string>& /*uuid*/) {}
};

/// The host's own session object, placed on a connection as `oldConnection`. Every operation does
/// nothing by default.
class QVSDK_EXPORT QVSDKHostConnection {
public:
    virtual ~QVSDKHostConnection() = default;
    /// Told the session's connection ID.
    virtual void setConnectionID(const std::optional<std::string>& /*connectionID*/) {}
    /// Told the server of the session.
    virtual void setServer(const std::shared_ptr<QVSDKHostServer>& /*server*/) {}
    /// Told of a delegate added to the connection.
    virtual void addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& /*delegate*/) {}
    /// Told of a delegate removed from the connection.
    virtual void removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& /*delegate*/) {}
    /// Told the server's features from the log-in.
    virtual void setServerCapabilities(const std::optional<std::map<std::string, std::string>>& /*features*/) {}
};

}  // namespace qvsdk
