// Connects and logs in through the façade with a URL, counts the cameras and disconnects:
//
//     login URL USER PASSWORD
//
// e.g. login https://vms.example.org:8081/QuorvelMobile/Communication operator secret
//
// Over HTTPS the first Connect to a server stops at its certificate: neither handler is called, the
// delegates hear `receiveChallengeForTrustWithInfo` instead. The program shows the certificate, and
// once the user trusts it approves it and connects again (trust.h).
#include "trust.h"

#include <qvsdk/api/QVMobileSDK.h>
#include <qvsdk/logging/QVSDKLogger.h>
#include <qvsdk/platform/RunLoop.h>
#include <qvsdk/transport/QVSDKResponse.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

using namespace qvsdk;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: login URL USER PASSWORD\n");
        return 2;
    }
    qvsdk::log.setEnable(false);  // no library log lines on standard output

    // Connect and log in, asking the user whether to trust the server's certificate (trust.h).
    if (!logInAskingTrust([&](QVSDKSuccessHandler loggedIn, QVSDKFailureHandler failed) {
            QVMobileSDK::connectAndLoginForURLString(argv[1], argv[2], argv[3], /*shouldSave=*/false,
                                                     std::move(loggedIn), std::move(failed));
        })) {
        return 1;
    }
    std::printf("logged in\n");

    // A command: the views and cameras.
    std::optional<std::size_t> cameras;
    std::optional<QVSDKError> failure;
    QVMobileSDK::getAllViewsAndCameras(
        [&](const std::shared_ptr<QVSDKResponse>& reply) {
            cameras = reply->endpoints().value_or(QVSDKResponse::NodeList{}).size();
        },
        [&](const QVSDKError& error) { failure = error; });
    RunLoop::main().runUntil([&] { return cameras || failure; }, 60s);
    if (cameras) {
        std::printf("%zu cameras\n", *cameras);
    } else if (failure) {
        std::printf("listing failed: %s\n", failure->debugDescription().c_str());
    }

    // Disconnect, and run the loop until the server has answered.
    bool disconnected = false;
    QVMobileSDK::disconnect([&](const std::shared_ptr<QVSDKResponse>&) { disconnected = true; },
                            [&](const QVSDKError&) { disconnected = true; });
    RunLoop::main().runUntil([&] { return disconnected; }, 60s);
    std::printf("disconnected\n");
    return cameras ? 0 : 1;
}
