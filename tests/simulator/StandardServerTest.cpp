// The simulated mobile server as the server program and the demo run it, driven by the library: the
// cameras' live and playback video in push and pull mode, and uploads with their location.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/LocationFix.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKLocationData.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "support/CameraPictures.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/StandardServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {
namespace {

using Method = QVSDKVideoConnectionMethod;
using Signal = QVSDKVideoConnectionSignal;

/// Keeps every frame a stream delivered.
class FrameCollector : public QVSDKVideoConnectionDelegate {
public:
    // Frames in arrival order; receive() stops waiting once this holds the asked-for count, and it
    // may hold more if frames kept arriving before close().
    std::vector<std::shared_ptr<QVSDKVideoConnectionFrame>> frames;
    // Set by the failure callback; a later failure overwrites an earlier one, and receive() also
    // stops waiting once this is set.
    std::optional<QVSDKError> error;

    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        frames.push_back(frame);
    }
    void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                        const QVSDKError& error) override {
        this->error = error;
    }
};

/// The parameter says whether the server speaks HTTPS.
class StandardServerTest : public ::testing::TestWithParam<bool> {
protected:
    // The server must be listening before the client connects, and login needs a completed
    // connect, so the steps run in this order; an ASSERT failing here skips the test body.
    void SetUp() override {
        server.start();
        control->addDelegate(recorder);
        // Video reaches the server through its endpoint description.
        auto info = QVSDKServerInfo::create("127.0.0.1", server.port());
        info->setIsSecureConnection(GetParam());
        control->setupWithServerInfo(info);
        if (GetParam()) {
            // Over HTTPS this first connect is only expected to raise an authentication challenge,
            // which the recorder captures; once authentication is marked complete, the second
            // connect below is the one awaited.
            control->connect(nullptr, nullptr);
            ASSERT_TRUE(waitUntil([&] { return !recorder->challenges.empty(); }));
            control->setAuthenticationComplete(true);
        }
        bool connected = false;
        control->connect([&](const auto&) { connected = true; }, nullptr);
        ASSERT_TRUE(waitUntil([&] { return connected; }));
        // Logs in as the first account the server knows.
        const auto& user = StandardServer::users().front();
        control->setupWithUsername(user.name, user.password, true);
        bool loggedIn = false;
        control->login([&](const auto&) { loggedIn = true; }, nullptr);
        ASSERT_TRUE(waitUntil([&] { return loggedIn; }));
    }

    // Timer and sessions are stopped while the recorder is still attached, and only then is it
    // removed.
    void TearDown() override {
        control->stopLiveMessageTimer();
        control->stopAllSessions();
        control->removeDelegate(recorder);
        settle();
    }

    /// Has the server open a stream and returns the reply's parameters.
    QVSDKResponse::Parameters requestStream(QVSDKRequest::Parameters parameters) {
        // Empty until either handler runs, so the wait can tell "no answer yet" from an answer
        // without parameters; a failure stores an empty map, so the caller gets no VideoId.
        std::optional<QVSDKResponse::Parameters> reply;
        auto request = QVSDKRequest::create(control);
        request->setCommandName("RequestStream");
        request->setParameters(std::move(parameters));
        request->setSuccessHandler(
            [&](const std::shared_ptr<QVSDKResponse>& response) { reply = response->parameters().value_or(QVSDKResponse::Parameters{}); });
        request->setFailureHandler([&](const QVSDKError&) { reply = QVSDKResponse::Parameters{}; });
        request->execute();
        EXPECT_TRUE(waitUntil([&] { return reply.has_value(); }));
        return reply.value_or(QVSDKResponse::Parameters{});
    }

    /// Receives `count` frames of the stream `videoId` of `cameraId`.
    std::shared_ptr<FrameCollector> receive(const std::string& cameraId, const std::string& videoId, Method method,
                                            Signal signal, std::size_t count) {
        auto collector = std::make_shared<FrameCollector>();
        auto video = QVSDKDownstreamVideoConnection::create(control, cameraId, videoId, method, signal,
                                                            Size{640, 480}, false);
        video->setDelegate(collector);
        video->open();
        // Waits for at least `count` frames or any error, whichever comes first; the stream is
        // closed in both cases, and also on timeout.
        EXPECT_TRUE(waitUntil([&] { return collector->frames.size() >= count || collector->error; }));
        video->close();
        return collector;
    }

    /// True when `image` is, give or take the JPEG's losses, the picture of `frame` at `width` x
    /// `height`.
    static bool showsPicture(const Image& image, const CameraPictures::Frame& frame, std::size_t width,
                             std::size_t height) {
        // A size mismatch fails at once, before any pixels are compared.
        if (image.width() != width || image.height() != height) {
            return false;
        }
        const auto expected = CameraPictures::rgba(frame, width, height);
        long difference = 0;
        const auto pixels = image.pixels();
        // Steps one RGBA pixel (4 bytes) at a time and compares only the three colour bytes, so
        // alpha never counts.
        for (std::size_t i = 0; i < expected.size(); i += 4) {
            for (std::size_t c = 0; c < 3; ++c) {
                difference += std::abs(int(pixels[i + c]) - int(expected[i + c]));
            }
        }
        // Mean absolute difference per colour byte must be under 6; at 320 x 240 there are 307200
        // bytes, so 230400 colour bytes, and the summed difference must stay below 1382400.
        return difference / static_cast<long>(expected.size() / 4 * 3) < 6;
    }

    /// The largest pictures the server draws: larger than any other size asked for here, and small
    /// enough that drawing, decoding and comparing them stays cheap in instrumented builds.
    static constexpr std::size_t kLargestWidth = 800;
    static constexpr std::size_t kLargestHeight = 600;

    // `secure` follows the same parameter as the client's endpoint in SetUp, so both sides use the
    // same transport.
    StandardServer server{StandardServer::Options{
        .secure = GetParam(), .largestPictureWidth = kLargestWidth, .largestPictureHeight = kLargestHeight}};
    std::shared_ptr<QVSDKConnection> control = QVSDKConnection::create();
    std::shared_ptr<RecordingDelegate> recorder = RecordingDelegate::create();
};
// Runs every test twice, named Http and Https.
INSTANTIATE_TEST_SUITE_P(Transport, StandardServerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(StandardServerTest, LiveAndPlaybackStreamsBringTheirCamerasPicturesAtTheRequestedSize) {
    // One stream to request, plus the picture size the frames are expected to have.
    struct Case {
        const char* name;
        std::string cameraId;
        std::size_t cameraIndex;
        const char* cameraName;
        const char* method;
        const char* signal;
        std::optional<std::int64_t> timeMs;
        /// "DestWidth" and "DestHeight" as sent; none sends neither.
        std::optional<std::pair<const char*, const char*>> requestedSize;
        // Expected frame size, which can differ from the size requested: with no size the frames
        // are 320 x 240, a huge request is limited to the largest drawn size, and "0" by "-5"
        // falls back to 320 x 240.
        std::size_t width;
        std::size_t height;
    };
    // The rows cover push and pull, live and playback, a size in decimal notation ("640.0"), an
    // oversized request and an unusable one.
    for (const auto& row :
         {Case{"live push", "camera-1", 0, "Entrance", "Push", "Live", std::nullopt, std::nullopt, 320, 240},
          Case{"live pull, small", "camera-3", 2, "Loading bay", "Pull", "Live", std::nullopt, {{"160", "90"}}, 160, 90},
          Case{"playback pull", "camera-2", 1, "Yard", "Pull", "Playback", 1700000000000, {{"640.0", "480.0"}}, 640,
               480},
          Case{"live push, larger than drawn", "camera-2", 1, "Yard", "Push", "Live", std::nullopt,
               {{"100000", "100000"}}, kLargestWidth, kLargestHeight},
          Case{"live pull, not a size", "camera-1", 0, "Entrance", "Pull", "Live", std::nullopt, {{"0", "-5"}}, 320,
               240}}) {
        SCOPED_TRACE(row.name);
        QVSDKRequest::Parameters parameters{
            {"CameraId", row.cameraId}, {"SignalType", row.signal}, {"MethodType", row.method}, {"Fps", "20"}};
        if (row.timeMs) {
            // Only playback rows carry a start time.
            parameters["Time"] = std::to_string(*row.timeMs);
        }
        if (row.requestedSize) {
            parameters["DestWidth"] = row.requestedSize->first;
            parameters["DestHeight"] = row.requestedSize->second;
        }
        auto reply = requestStream(parameters);
        const std::string videoId = reply["VideoId"];
        ASSERT_FALSE(videoId.empty());
        const bool pull = std::string(row.method) == "Pull";

        const auto collector =
            receive(row.cameraId, videoId, pull ? Method::QVSDKVideoConnectionMethodPull : Method::QVSDKVideoConnectionMethodPush,
                    std::string(row.signal) == "Live" ? Signal::QVSDKVideoConnectionSignalLive
                                                      : Signal::QVSDKVideoConnectionSignalPlayback,
                    3);

        ASSERT_FALSE(collector->error) << collector->error->debugDescription();
        ASSERT_GE(collector->frames.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& frame = *collector->frames[i];
            // Frame numbers start at 0 and have no gaps.
            EXPECT_EQ(frame.frameNumber(), i);
            EXPECT_EQ(frame.videoID(), videoId);
            ASSERT_NE(frame.image(), nullptr);
            // The picture shows the camera, and the time and number the frame carries.
            const CameraPictures::Frame shown{row.cameraIndex, row.cameraName,
                                             static_cast<std::uint64_t>(frame.timestamp_ms()), i};
            EXPECT_TRUE(showsPicture(*frame.image(), shown, row.width, row.height)) << "frame " << i;
            // The same frame drawn for the next camera index must not match, which shows that the
            // tolerance in showsPicture still tells cameras apart.
            auto otherCamera = shown;
            otherCamera.cameraIndex += 1;
            EXPECT_FALSE(showsPicture(*frame.image(), otherCamera, row.width, row.height)) << "frame " << i;
        }
        if (row.timeMs) {
            // 20 frames a second from the time asked for.
            EXPECT_EQ(collector->frames[0]->timestamp_ms(), *row.timeMs);
            // Frame 2 is two steps of 50 ms after the requested time, so 100 ms later.
            EXPECT_EQ(collector->frames[2]->timestamp_ms(), *row.timeMs + 100);
        }
    }
}

TEST_P(StandardServerTest, ClosedStreamsAreNoLongerServed) {
    auto reply = requestStream({{"CameraId", "camera-2"}, {"SignalType", "Live"}, {"MethodType", "Pull"}});
    const std::string videoId = reply["VideoId"];
    // The stream is counted as open on the server once RequestStream succeeds, before any video
    // connection exists.
    ASSERT_EQ(server.video().openStreams(), 1u);

    bool closed = false;
    auto request = QVSDKRequest::create(control);
    request->setCommandName("CloseStream");
    request->setParameters(QVSDKRequest::Parameters{{"VideoId", videoId}});
    // No failure handler is set, so a failed close leaves `closed` false and the wait below fails.
    request->setSuccessHandler([&](const auto&) { closed = true; });
    request->execute();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(server.video().openStreams(), 0u);

    // Asking for a closed stream's video must end in an error with no frames delivered.
    const auto collector = receive("camera-2", videoId, Method::QVSDKVideoConnectionMethodPull,
                                   Signal::QVSDKVideoConnectionSignalLive, 1);
    ASSERT_TRUE(collector->error);
    EXPECT_TRUE(collector->frames.empty());
}

TEST_P(StandardServerTest, UploadsArriveWithTheirLocation) {
    // An upload stream names no camera; the server still hands out a VideoId.
    auto reply = requestStream({{"SignalType", "Upload"}});
    const std::string videoId = reply["VideoId"];
    ASSERT_FALSE(videoId.empty());

    const auto upload = QVSDKUpstreamVideoConnection::create(control, videoId, true);
    // Location is enabled before the fix is set and before open(), so the fix is available for the
    // upload.
    upload->enableLocation(true);
    LocationFix fix;
    fix.coordinate = {47.5, 8.25};
    fix.horizontalAccuracy = 5;
    // Checked because the fix is set through this object.
    ASSERT_NE(upload->location(), nullptr);
    upload->location()->setLocation(fix);
    upload->open();
    const auto buffer = PixelBuffer::create(64, 48);
    upload->uploadFromBuffer(*buffer);
    // Waits for both sides: the server has recorded one upload and the connection reports it is
    // ready for more data.
    ASSERT_TRUE(waitUntil([&] { return server.uploads().uploadCount() == 1 && upload->readyForModeData(); }));

    const auto received = server.uploads().uploads().front();
    EXPECT_EQ(received.answeredStatus, 200);
    // An empty reason means the server found nothing wrong with the upload.
    EXPECT_EQ(received.brokenBecause, "");
    ASSERT_TRUE(received.location);
    // Degrees arrive scaled by 10^7: 47.5 becomes 475000000 and 8.25 becomes 82500000.
    EXPECT_EQ(received.location->latitude, 475000000u);
    EXPECT_EQ(received.location->longitude, 82500000u);
    upload->close();
}

}  // namespace
}  // namespace qvsdk::test
