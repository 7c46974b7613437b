#include "support/StandardServer.h"

#include "qvsdk/transport/QVSDKConstants.h"

namespace qvsdk::test {

const std::vector<StandardServer::User>& StandardServer::users() {
    static const std::vector<User> standard = {
        {"operator", "operator-password", SessionServer::LogInOutcome::accepted, "logs in at once"},
        {"pin-operator", "pin-operator-password", SessionServer::LogInOutcome::secondStepRequired,
         "logs in with the second-step PIN"},
        {"viewer", "viewer-password", SessionServer::LogInOutcome::insufficientRights,
         "is refused for insufficient rights"},
    };
    return standard;
}

const std::string& StandardServer::pin() {
    static const std::string standard = "4711";
    return standard;
}

StandardServer::StandardServer(Options options) : session_(std::make_shared<SessionServer>()) {
    for (const auto& user : users()) {
        session_->addUser(user.name, user.password, user.outcome);
    }
    session_->setPin(pin());
    if (options.secure) {
        certificate_ = options.certificate ? options.certificate : TestCertificate::generate(options.address);
    }
    SimulatedServer::Options serverOptions;
    serverOptions.secure = options.secure;
    serverOptions.certificate = certificate_;
    serverOptions.address = options.address;
    serverOptions.port = options.port;
    serverOptions.recordRequests = false;
    http_ = std::make_unique<SimulatedServer>(serverOptions);
    http_->setHandler(session_);
}

StandardServer::~StandardServer() { stop(); }

void StandardServer::start() { http_->start(); }

void StandardServer::stop() { http_->stop(); }

std::string StandardServer::commandURL() const { return http_->url(QVSDKTallowmereQuorvelEndPoint); }

}  // namespace qvsdk::test
