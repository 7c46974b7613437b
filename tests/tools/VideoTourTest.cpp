// The demo's video tour against a server whose video is slow to start: a stream's window stays open
// until its first frame came, however long the requested seconds are.

#include "DemoSupport.h"
#include "VideoTour.h"

#include "qvsdk/api/QVMobileSDK.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"

#include "support/MainLoop.h"
#include "support/PathRouter.h"
#include "support/ScratchDirectory.h"
#include "support/SimulatedServer.h"
#include "support/StandardServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace qvsdk::test {
namespace {

using namespace std::chrono_literals;

/// The standard server's camera video, every answer of it set out `wait` late.
class LateVideo : public RequestHandler {
public:
    LateVideo(CameraStreams& video, std::chrono::milliseconds wait) : video_(video), wait_(wait) {}

    ScriptedReply handle(const RecordedRequest& request) override {
        ScriptedReply reply = video_.handle(request);
        reply.delay += wait_;
        return reply;
    }

private:
    CameraStreams& video_;
    std::chrono::milliseconds wait_;
};

TEST(VideoTourTest, StreamWhoseFirstFrameComesAfterTheRequestedSecondsIsStillShown) {
    // The standard server's parts, not started, serve behind a router whose video comes late.
    StandardServer standard({});
    const std::shared_ptr<void> unowned;
    auto router = std::make_shared<PathRouter>(std::shared_ptr<SessionServer>(unowned, &standard.session()));
    router->setVideoHandler(std::make_shared<LateVideo>(standard.video(), 2500ms));
    router->setUploadHandler(std::shared_ptr<UploadServer>(unowned, &standard.uploads()));
    SimulatedServer server(SimulatedServer::Options{.recordRequests = false});
    server.setHandler(router);
    server.start();

    const auto connection = QVSDKConnection::create();
    QVSDKConnection::setSharedConnection(connection);
    const auto& user = StandardServer::users().front();
    auto loggedIn = std::make_shared<tools::Reply>();
    QVMobileSDK::connectAndLoginForServerInfo(QVSDKServerInfo::create("127.0.0.1", server.port()), user.name,
                                              user.password, true, tools::succeeded(loggedIn),
                                              tools::failed(loggedIn));
    ASSERT_TRUE(waitUntil([&] { return loggedIn->done; }));
    ASSERT_TRUE(loggedIn->response);

    const ScratchDirectory scratch("qvsdk-video-tour-test");
    const auto& pictures = scratch.path();
    // One second per stream, and each stream's first frame 2.5 seconds after it was asked for: live,
    // steered and played back.
    tools::VideoTour tour(pictures, 1s);
    try {
        tour.run({{"camera-1", "Entrance", false}});
    } catch (const tools::DemoError& error) {
        ADD_FAILURE() << error.what();
    }
    EXPECT_TRUE(std::filesystem::exists(pictures / "camera-1.jpg"));

    connection->stopLiveMessageTimer();
    QVMobileSDK::stopAllSessions();
    QVSDKConnection::setSharedConnection(nullptr);
    server.stop();
}

}  // namespace
}  // namespace qvsdk::test
