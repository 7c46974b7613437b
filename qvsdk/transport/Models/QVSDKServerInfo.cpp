/*
 * Creates server descriptions and joins their fields into the command URL. Both create forms go
 * through the protected constructor, and communicationURL reads each field through its overridable
 * accessor, so a subclass can supply the values.
 */
#include "qvsdk/transport/Models/QVSDKServerInfo.h"

#include "qvsdk/transport/QVSDKConstants.h"

namespace qvsdk {


std::shared_ptr<QVSDKServerInfo> QVSDKServerInfo::create() {
    // std::make_shared cannot reach the protected constructor, so the pointer is built from new.
    return std::shared_ptr<QVSDKServerInfo>(new QVSDKServerInfo());
}

std::shared_ptr<QVSDKServerInfo> QVSDKServerInfo::create(std::string host, int port) {
    auto info = create();
    info->setServerHost(std::move(host));
    info->setServerPort(port);
    info->setServiceAlias(std::string(QVSDKTallowmereQuorvelServiceAlias));
    info->setCommunicationPath(std::string(QVSDKTallowmereQuorvelEndPoint));
    return info;
}

std::optional<URL> QVSDKServerInfo::communicationURL() const {
    const auto& host = serverHost();
    const auto port = serverPort();
    const auto& path = communicationPath();
    if (!host || !port || !path) {
        return std::nullopt;
    }
    const std::string text =
        std::string(isSecureConnection() ? "https://" : "http://") + *host + ":" + std::to_string(*port) + *path;
    return URL::fromString(text);
}

}  // namespace qvsdk
