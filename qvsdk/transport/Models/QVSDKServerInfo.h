#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/URL.h"

#include <memory>
#include <optional>
#include <string>

namespace qvsdk {

/// The application's description of one mobile server: host, port, TLS or not, service alias and
/// the path of the command endpoint. The application creates it and hands it to the connection.
/// Every field is read and written through the (overridable) accessors.
class QVSDK_EXPORT QVSDKServerInfo {
public:
    /// Every optional field absent, `isSecureConnection` false.
    static std::shared_ptr<QVSDKServerInfo> create();
    /// A server at `host` and `port` with the default service alias and command endpoint path;
    /// `isSecureConnection` stays false.
    static std::shared_ptr<QVSDKServerInfo> create(std::string host, int port);

    virtual ~QVSDKServerInfo() = default;

    /** @{ */
    /// Host name or address, put into URLs verbatim.
    virtual const std::optional<std::string>& serverHost() const { return serverHost_; }
    virtual void setServerHost(std::optional<std::string> serverHost) { serverHost_ = std::move(serverHost); }
    /** @} */
    /** @{ */
    /// TCP port.
    virtual std::optional<int> serverPort() const { return serverPort_; }
    virtual void setServerPort(std::optional<int> serverPort) { serverPort_ = serverPort; }
    /** @} */
    /** @{ */
    /// True: commands go over HTTPS and the video sockets use TLS.
    virtual bool isSecureConnection() const { return isSecureConnection_; }
    virtual void setIsSecureConnection(bool isSecureConnection) { isSecureConnection_ = isSecureConnection; }
    /** @} */
    /** @{ */
    /// Service segment of the server's paths (used for uploads, not for the command URL).
    virtual const std::optional<std::string>& serviceAlias() const { return serviceAlias_; }
    virtual void setServiceAlias(std::optional<std::string> serviceAlias) { serviceAlias_ = std::move(serviceAlias); }
    /** @} */
    /** @{ */
    /// Path of the command endpoint, appended verbatim after host and port.
    virtual const std::optional<std::string>& communicationPath() const { return communicationPath_; }
    virtual void setCommunicationPath(std::optional<std::string> communicationPath) {
        communicationPath_ = std::move(communicationPath);
    }
    /** @} */

    /// "http://" or "https://", the host, ":", the port in decimal and the path, with nothing
    /// escaped or added; no URL when host, port or path is absent or the text is not a valid URL.
    /// Reads the fields anew on every call.
    virtual std::optional<URL> communicationURL() const;

protected:
    QVSDKServerInfo() = default;

private:
    std::optional<std::string> serverHost_;
    std::optional<int> serverPort_;
    bool isSecureConnection_ = false;
    std::optional<std::string> serviceAlias_;
    std::optional<std::string> communicationPath_;
};

}  // namespace qvsdk
