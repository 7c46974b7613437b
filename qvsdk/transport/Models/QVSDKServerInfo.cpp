#include "qvsdk/transport/Models/QVSDKServerInfo.h"

namespace qvsdk {

namespace {
// TODO(constants): the shared service alias and command endpoint constants.
const std::string& serviceAliasConstant() {
    static const std::string alias = "QuorvelMobile";
    return alias;
}

const std::string& endPointConstant() {
    static const std::string endPoint = "/" + serviceAliasConstant() + "/Communication";
    return endPoint;
}
}  // namespace

std::shared_ptr<QVSDKServerInfo> QVSDKServerInfo::create() {
    return std::shared_ptr<QVSDKServerInfo>(new QVSDKServerInfo());
}

std::shared_ptr<QVSDKServerInfo> QVSDKServerInfo::create(std::string host, int port) {
    auto info = create();
    info->setServerHost(std::move(host));
    info->setServerPort(port);
    info->setServiceAlias(serviceAliasConstant());
    info->setCommunicationPath(endPointConstant());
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
