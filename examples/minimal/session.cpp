// Connects to a mobile server over HTTPS, logs in, lists the cameras and disconnects:
//
//     session HOST PORT USER PASSWORD
//
// The first time it meets the server it shows the server's certificate and asks whether to trust it.
#include <qvsdk/connection/QVSDKConnection.h>
#include <qvsdk/logging/QVSDKLogger.h>
#include <qvsdk/platform/AuthenticationChallenge.h>
#include <qvsdk/platform/RunLoop.h>
#include <qvsdk/transport/Models/QVSDKServerInfo.h>
#include <qvsdk/transport/QVSDKResponse.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

using namespace qvsdk;
using namespace std::chrono_literals;

// Told about every state change and session event; override only what you need.
class Observer : public QVMobileSDKConnectionDelegate {
public:
    // The server presented a certificate this connection does not trust (yet): the connection stops
    // and leaves the decision to the application.
    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& info) override { challenge = info.challenge; }
    void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>&) override {
        // The server sent the user a PIN: ask for it, then
        // connection->verifySecondStepAuthenticationPin(pin, onSuccess, onFailure);
    }
    void updateState(std::int64_t state) override { std::printf("state %lld\n", static_cast<long long>(state)); }

    std::shared_ptr<AuthenticationChallenge> challenge;
};

// Runs the main loop until `done` holds; false when a minute passes first.
template <typename Condition>
bool await(Condition done) {
    return RunLoop::main().runUntil(done, 60s);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: session HOST PORT USER PASSWORD\n");
        return 2;
    }
    // The library logs to standard output; keep its warnings and errors only. (Write qvsdk::log in
    // full: with `using namespace qvsdk`, a bare `log` is ambiguous with the C library's.)
    qvsdk::log.showOnlyLevels({Level::Warning, Level::Error, Level::Severe});

    auto connection = QVSDKConnection::sharedConnection();
    auto server = QVSDKServerInfo::create(argv[1], std::atoi(argv[2]));
    server->setIsSecureConnection(true);
    connection->setupWithServerInfo(server);
    auto observer = std::make_shared<Observer>();
    connection->addDelegate(observer);

    std::optional<QVSDKError> failure;
    auto fail = [&](const QVSDKError& error) { failure = error; };

    // Connect. A server met for the first time answers with a trust challenge instead: show its
    // certificate, and once the user accepts it, approve it and connect again.
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected && !failure; ++attempt) {
        observer->challenge.reset();
        connection->connect([&](const std::shared_ptr<QVSDKResponse>&) { connected = true; }, fail);
        if (!await([&] { return connected || failure || observer->challenge; })) {
            std::fprintf(stderr, "no answer from %s:%s\n", argv[1], argv[2]);
            return 1;
        }
        if (const auto& challenge = observer->challenge) {
            const auto& trust = challenge->serverTrust();
            std::printf("%s:%u presents %zu certificate(s)%s. Trust this server? [y/N] ", challenge->host().c_str(),
                        challenge->port(), trust ? trust->certificates().size() : 0,
                        trust && trust->defaultValidationPassed() ? "" : " that the system does not trust");
            std::fflush(stdout);
            std::string answer;
            if (!std::getline(std::cin, answer) || (answer != "y" && answer != "yes")) {
                std::printf("not trusted\n");
                connection->disconnect();
                return 1;
            }
            connection->setAuthenticationComplete(true);  // approves the certificate just reported
        }
    }

    // Log in and list the cameras.
    bool listed = false;
    if (connected) {
        connection->setupWithUsername(argv[3], argv[4], /*shouldSave=*/true);
        connection->login(
            [&](const std::shared_ptr<QVSDKResponse>&) {
                connection->getAllViewsAndCameras(
                    [&](const std::shared_ptr<QVSDKResponse>& reply) {
                        for (const auto& camera : reply->endpoints().value_or(QVSDKResponse::NodeList{})) {
                            std::printf("%s\n", camera.dump().c_str());
                        }
                        listed = true;
                    },
                    fail);
            },
            fail);
        await([&] { return listed || failure.has_value(); });
    }
    if (failure) {
        std::printf("failed: %s\n", failure->debugDescription().c_str());
    }

    // Disconnect, and let the main loop run until the server has answered.
    bool disconnected = false;
    if (connected) {
        connection->disconnect([&](const std::shared_ptr<QVSDKResponse>&) { disconnected = true; },
                               [&](const QVSDKError&) { disconnected = true; });
        await([&] { return disconnected; });
    }
    return listed && disconnected ? 0 : 1;
}
