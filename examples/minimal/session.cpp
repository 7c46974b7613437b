// Connects to a mobile server, logs in and lists the cameras (the program the README shows).
#include <qvsdk/connection/QVSDKConnection.h>
#include <qvsdk/platform/RunLoop.h>
#include <qvsdk/transport/Models/QVSDKServerInfo.h>
#include <qvsdk/transport/QVSDKResponse.h>

#include <cstdio>

using namespace qvsdk;

// Told about every state change and session event; override only what you need.
class Observer : public QVMobileSDKConnectionDelegate {
    void updateState(std::int64_t state) override { std::printf("state %lld\n", (long long)state); }
    void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>&) override {
        // The server sent the user a PIN: ask for it, then
        // connection->verifySecondStepAuthenticationPin(pin, nullptr, nullptr);
    }
};

int main() {
    auto connection = QVSDKConnection::sharedConnection();
    auto server = QVSDKServerInfo::create("vms.example.org", 8081);
    server->setIsSecureConnection(true);
    connection->setupWithServerInfo(server);
    connection->addDelegate(std::make_shared<Observer>());

    bool done = false;
    auto fail = [&](const QVSDKError& error) {
        std::printf("failed: %s\n", error.debugDescription().c_str());
        done = true;
    };
    connection->connect(
        [&](const std::shared_ptr<QVSDKResponse>&) {
            connection->setupWithUsername("operator", "secret", /*shouldSave=*/true);
            connection->login(
                [&](const std::shared_ptr<QVSDKResponse>&) {
                    connection->getAllViewsAndCameras(
                        [&](const std::shared_ptr<QVSDKResponse>& reply) {
                            for (const auto& camera : reply->endpoints().value_or(QVSDKResponse::NodeList{})) {
                                std::printf("%s\n", camera.dump().c_str());
                            }
                            done = true;
                        },
                        fail);
                },
                fail);
        },
        fail);
    RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(30));
    connection->disconnect(nullptr, nullptr);
}
