// Streams end to end over the simulated server: the session server opens the streams it is asked
// for, the video side serves their frames and the upload side takes uploaded frames; the library
// requests, receives, uploads, steers, moves and closes.

#include "connection/SessionFixture.h"

#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "support/PathRouter.h"
#include "support/TestJPEG.h"
#include "support/UploadServer.h"
#include "support/VideoFrameBuilder.h"
#include "support/VideoServer.h"

namespace qvsdk::test {
namespace {

using Method = QVSDKVideoConnectionMethod;
using Signal = QVSDKVideoConnectionSignal;
using Parameters = std::map<std::string, std::string>;

constexpr Method kPush = Method::QVSDKVideoConnectionMethodPush;
constexpr Method kPull = Method::QVSDKVideoConnectionMethodPull;
constexpr Signal kLive = Signal::QVSDKVideoConnectionSignalLive;
constexpr Signal kPlayback = Signal::QVSDKVideoConnectionSignalPlayback;
constexpr Signal kUpload = Signal::QVSDKVideoConnectionSignalUpload;

/// Records what a receiving connection tells its delegate, on the main loop.
class FrameRecorder : public QVSDKVideoConnectionDelegate {
public:
    // Frames that carry a picture land here. The tests check their count, video ID and frame
    // numbers 1, 2, 3 in order.
    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        frames.push_back(frame);
    }
    // On a stream that is not transcoded, a frame without image data is reported through this
    // callback instead of videoConnectionReceivedFrame.
    void videoConnectionReceivedHeadersForFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                                const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        headersOnly.push_back(frame);
    }
    // The push and transcoded tests wait on this flag once the served frames run out.
    void videoConnectionFinished(const std::shared_ptr<QVSDKDownstreamVideoConnection>&) override { finished = true; }

    std::vector<std::shared_ptr<QVSDKVideoConnectionFrame>> frames;
    std::vector<std::shared_ptr<QVSDKVideoConnectionFrame>> headersOnly;
    bool finished = false;
};

// Each test runs against the simulated session, video and upload servers. `frames` is the delegate
// of every stream these tests open.
class StreamEndToEndTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // The video connections find the server through its endpoint description.
        const auto info = QVSDKServerInfo::create("127.0.0.1", server.port());
        info->setIsSecureConnection(secure());
        connection->setupWithServerInfo(info);
        // The router sends video paths to the video server and upload paths to the upload server,
        // and the test server passes every request to the router.
        router->setVideoHandler(video);
        router->setUploadHandler(upload);
        server.setHandler(router);
        // Every stream the session server opens is served by the video or the upload side: three
        // frames with a picture, then one without.
        session->setStreamHooks(
            {[video = video, upload = upload](const StreamInfo& stream) {
                 // Upload streams are only registered with the upload side; no frames are prepared
                 // for them.
                 if (stream.upload) {
                     upload->addStream(stream.videoId);
                     return;
                 }
                 VideoServer::Stream served;
                 for (const auto& [key, value] : stream.parameters) {
                     // A stream counts as pull only when its request carried MethodType=Pull;
                     // otherwise the video server serves it as push.
                     served.pull = served.pull || (key == "MethodType" && value == "Pull");
                 }
                 // Frames 1 to 3 each carry a 32x24 JPEG and a timestamp that grows by one
                 // millisecond per frame number.
                 for (std::uint32_t number = 1; number <= 3; ++number) {
                     served.frames.push_back(VideoFrameBuilder()
                                                 .videoID(stream.videoId)
                                                 .frameNumber(number)
                                                 .timestampMs(1'700'000'000'000 + number)
                                                 .payload(makeTestJPEG(32, 24))
                                                 .build());
                 }
                 // Frame 4 has no payload. A non-transcoded stream reports it as headers only, and
                 // a transcoded one hands it over as a fourth frame.
                 served.frames.push_back(VideoFrameBuilder().videoID(stream.videoId).frameNumber(4).build());
                 video->addStream(stream.videoId, std::move(served));
             },
             [video = video, upload = upload](const std::string& videoId) {
                 // The hook is given only the video id, not which side served it, so the id is
                 // removed from both sides.
                 video->removeStream(videoId);
                 upload->removeStream(videoId);
             }});
    }

    /// Requests a stream of "camera-2" and waits for the connection made from the reply.
    template <typename Connection>
    std::shared_ptr<Connection> requestStream(Method method, Signal signal) {
        // The success handler sets made and the failure handler sets failed, so the wait ends on
        // either one.
        std::shared_ptr<QVSDKVideoConnection> made;
        bool failed = false;
        connection->requestStream(
            {.cameraID = "camera-2", .size = {320, 240}, .method = method, .signal = signal, .compressionLevel = 50},
            [&](const std::shared_ptr<QVSDKResponse>&, const std::shared_ptr<QVSDKVideoConnection>& videoConnection) {
                made = videoConnection;
            },
            [&](const QVSDKError&) { failed = true; });
        EXPECT_TRUE(waitUntil([&] { return made != nullptr || failed; }));
        EXPECT_FALSE(failed);
        // dynamic_pointer_cast gives null when the reply made a different kind of connection; the
        // callers catch that with ASSERT_NE.
        return std::dynamic_pointer_cast<Connection>(made);
    }

    /// Runs a steering command with recording handlers and returns the parameters the server got.
    Parameters steer(const std::function<void(QVSDKSuccessHandler, QVSDKFailureHandler)>& command) {
        // The handlers record into a shared Outcome. The return value is the session server's last
        // command as a map, which in these tests includes ProcessingMessage=No.
        auto outcome = std::make_shared<Outcome>();
        command(succeeded(outcome), failed(outcome));
        await(outcome);
        EXPECT_TRUE(outcome->response) << (outcome->error ? outcome->error->debugDescription() : "");
        return parameterMap(session->commands().back());
    }

    /// Closes with recording handlers; waits for them when a command is due.
    void close(const std::shared_ptr<QVSDKVideoConnection>& video, bool commandDue) {
        auto outcome = std::make_shared<Outcome>();
        connection->closeVideoConnection(video, succeeded(outcome), failed(outcome));
        // Push streams close locally with no command, so their handlers are not awaited. Pull and
        // upload streams send CloseStream and are awaited.
        if (commandDue) {
            await(outcome);
            EXPECT_TRUE(outcome->response);
        }
        // In both cases the connection has left the set by now.
        EXPECT_EQ(connection->videoConnections().count(video), 0u);
    }

    std::shared_ptr<VideoServer> video = std::make_shared<VideoServer>();
    std::shared_ptr<UploadServer> upload = std::make_shared<UploadServer>();
    std::shared_ptr<PathRouter> router = std::make_shared<PathRouter>(session);
    // One recorder serves as the delegate of every stream. Tests that open several streams reset
    // it by assignment.
    std::shared_ptr<FrameRecorder> frames = std::make_shared<FrameRecorder>();
};
// Every test runs twice, with the parameter false and with true; transportName names the two
// instances.
INSTANTIATE_TEST_SUITE_P(Transport, StreamEndToEndTest, ::testing::Values(false, true), transportName);

TEST_P(StreamEndToEndTest, LivePushStreamDeliversFramesIsSteeredAndClosedWithoutCommand) {
    connectAndLogIn();
    const auto stream = requestStream<QVSDKDownstreamVideoConnection>(kPush, kLive);
    ASSERT_NE(stream, nullptr);
    stream->setDelegate(frames);
    stream->open();

    // The push stream ends after the four served frames, which raises finished. The frame count is
    // printed if that never happens.
    ASSERT_TRUE(waitUntil([&] { return frames->finished; })) << frames->frames.size() << " frames";
    ASSERT_EQ(frames->frames.size(), 3u);
    for (std::size_t i = 0; i < frames->frames.size(); ++i) {
        EXPECT_EQ(frames->frames[i]->videoID(), stream->videoID());
        EXPECT_EQ(frames->frames[i]->frameNumber(), i + 1);
        ASSERT_NE(frames->frames[i]->image(), nullptr);
    }
    // Not transcoded ("Segmented"): the frame without a picture comes as headers only.
    ASSERT_EQ(frames->headersOnly.size(), 1u);
    EXPECT_EQ(frames->headersOnly[0]->frameNumber(), 4u);

    const std::string id = stream->videoID();
    // Fps is sent as decimal text together with the stream's VideoId, and the session server's
    // last command shows exactly what went out.
    EXPECT_EQ(steer([&](auto s, auto f) { stream->setDesiredFps(5, s, f); }),
              (Parameters{{"VideoId", id}, {"Fps", "5"}, {"ProcessingMessage", "No"}}));
    EXPECT_EQ(steer([&](auto s, auto f) {
                  connection->moveCamera(id, QVSDKPTZMotion::QVSDKPTZMotionZoomIn, s, f);
              }),
              (Parameters{{"VideoId", id}, {"PtzMove", "ZoomIn"}, {"ProcessingMessage", "No"}}));

    // The command count is taken before the close. A push close must add nothing, and the server
    // must still list the stream as open.
    const auto commands = session->commands().size();
    close(stream, false);
    settle();
    EXPECT_EQ(session->commands().size(), commands);
    EXPECT_FALSE(session->stream(id)->closed);
}

TEST_P(StreamEndToEndTest, PlaybackPullStreamAsksForEachFrameIsSteeredAndClosedWithCloseStream) {
    connectAndLogIn();
    const auto stream = requestStream<QVSDKDownstreamVideoConnection>(kPull, kPlayback);
    ASSERT_NE(stream, nullptr);
    stream->setDelegate(frames);
    stream->open();

    // A pull stream fetches each frame with its own video request, so three frames mean at least
    // three requests.
    ASSERT_TRUE(waitUntil([&] { return frames->frames.size() >= 3; }));
    EXPECT_GE(video->videoRequests().size(), 3u);
    const std::string id = stream->videoID();
    // A speed of -2 goes out as "-2.0", with one decimal place.
    EXPECT_EQ(steer([&](auto s, auto f) { connection->changeStreamPlaySpeed(id, -2, s, f); }),
              (Parameters{{"VideoId", id}, {"Speed", "-2.0"}, {"ProcessingMessage", "No"}}));
    EXPECT_EQ(steer([&](auto s, auto f) { connection->previousSequence(id, s, f); }),
              (Parameters{{"VideoId", id}, {"SeekType", "PrevSeq"}, {"ProcessingMessage", "No"}}));
    EXPECT_EQ(steer([&](auto s, auto f) {
                  // A time point one second after the epoch goes out as milliseconds, "1000". The
                  // "Any" argument appears in no sent parameter.
                  connection->seekToTime(id, std::chrono::system_clock::time_point(std::chrono::seconds(1)), "Any",
                                         s, f);
              }),
              (Parameters{{"VideoId", id}, {"SeekType", "Time"}, {"Time", "1000"}, {"ProcessingMessage", "No"}}));

    close(stream, true);
    EXPECT_FALSE(stream->isOpened());
    EXPECT_EQ(session->commands().back().name, "CloseStream");
    EXPECT_TRUE(session->stream(id)->closed);
    // Pull streaming stops with the close.
    const auto requestsAfterClose = video->videoRequests().size();
    // The request count taken after the close must not grow while the loop settles, which shows
    // the pull loop has stopped.
    settle();
    EXPECT_EQ(video->videoRequests().size(), requestsAfterClose);
}

TEST_P(StreamEndToEndTest, AStreamTheHostLetsGoOfRunsOnUntilItsControlConnectionLetsGoOfIt) {
    connectAndLogIn();
    struct Way {
        const char* name;
        Method method;
        /// Ends the stream through the control connection; returns once its handlers, if any, ran.
        std::function<void(const std::shared_ptr<QVSDKVideoConnection>&)> end;
    };
    // The local tear-down last: it stops the keep-alive.
    const std::vector<Way> ways = {
        {"closeVideoConnection, push", kPush, [&](const auto& stream) { close(stream, false); }},
        {"closeVideoConnection, pull", kPull, [&](const auto& stream) { close(stream, true); }},
        {"purgeVideoConnections", kPull, [&](const auto&) { connection->purgeVideoConnections(); }},
        {"local disconnect", kPush, [&](const auto&) { connection->disconnect(); }},
    };
    for (const Way& way : ways) {
        // The shared recorder is reset on the next line, so each way's frame count starts from
        // zero.
        SCOPED_TRACE(way.name);
        *frames = FrameRecorder();
        std::weak_ptr<QVSDKDownstreamVideoConnection> held;
        {
            // The only strong reference held by the test lives in this block. After the block,
            // held is the only handle and it is weak.
            const auto stream = requestStream<QVSDKDownstreamVideoConnection>(way.method, kLive);
            ASSERT_NE(stream, nullptr);
            stream->setDelegate(frames);
            stream->open();
            held = stream;
        }
        // The host holds nothing of the stream; the control connection does, and the frames come.
        ASSERT_TRUE(waitUntil([&] { return frames->frames.size() >= 3; })) << frames->frames.size() << " frames";
        // The stream is still alive because the control connection's set holds it.
        ASSERT_FALSE(held.expired());
        EXPECT_EQ(connection->videoConnections().size(), 1u);

        // lock() hands `end` a temporary strong reference that is gone once it returns. From then
        // on, expiry depends only on the control connection letting go.
        way.end(held.lock());
        EXPECT_TRUE(waitUntil([&] { return held.expired(); })) << "the stream outlived its end";
        EXPECT_TRUE(connection->videoConnections().empty());
    }
}

TEST_P(StreamEndToEndTest, AfterASetupByURLStringStreamsGoToTheServerOfTheCommandURL) {
    // A host that gave only the command URL: the stream uses its host, port and scheme.
    connection->setServerInfo(nullptr);
    connection->setupWithURLString(server.url(QVSDKTallowmereQuorvelEndPoint));
    connectAndLogIn();
    for (const Method method : {kPush, kPull}) {
        // Each method gets a fresh recorder on the next line, so the push frames do not count
        // toward the pull check.
        SCOPED_TRACE(method == kPush ? "push" : "pull");
        *frames = FrameRecorder();
        const auto stream = requestStream<QVSDKDownstreamVideoConnection>(method, kLive);
        ASSERT_NE(stream, nullptr);
        // The host and port come from the command URL.
        EXPECT_EQ(stream->serverAddress(), "127.0.0.1");
        EXPECT_EQ(stream->serverPort(), server.port());
        stream->setDelegate(frames);
        stream->open();
        // The wait also stops if the stream closes early, so the next assert reports the frame
        // count instead of timing out.
        ASSERT_TRUE(waitUntil([&] { return frames->frames.size() >= 3 || !stream->isOpened(); }));
        ASSERT_GE(frames->frames.size(), 3u);
        EXPECT_EQ(frames->frames[0]->videoID(), stream->videoID());
        // Only the pull stream sends CloseStream, so only its handlers are awaited.
        close(stream, method == kPull);
    }
}

TEST_P(StreamEndToEndTest, TranscodedStreamHandsEveryFrameOver) {
    connectAndLogIn();
    // The server's word is not exactly "Segmented", so the stream counts as transcoded.
    session->setStreamReplyChanges({{"StreamType", "segmented"}});
    const auto stream = requestStream<QVSDKDownstreamVideoConnection>(kPush, kLive);
    ASSERT_NE(stream, nullptr);
    stream->setDelegate(frames);
    stream->open();
    ASSERT_TRUE(waitUntil([&] { return frames->finished; }));
    // All four frames, the one without a picture included, go to videoConnectionReceivedFrame, and
    // no frame arrives as headers only.
    EXPECT_EQ(frames->frames.size(), 4u);
    EXPECT_TRUE(frames->headersOnly.empty());
    close(stream, false);
}

TEST_P(StreamEndToEndTest, UploadStreamTakesAFrameAndIsClosedWithCloseStream) {
    connectAndLogIn();
    const auto stream = requestStream<QVSDKUpstreamVideoConnection>(kPush, kUpload);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->locationSupportedByServer());

    const auto buffer = PixelBuffer::create(32, 24);
    ASSERT_NE(buffer, nullptr);
    // The frame is sent to the upload server. The wait lasts until that server has one upload and
    // the stream is ready for more mode data.
    stream->uploadFromBuffer(*buffer);
    ASSERT_TRUE(waitUntil([&] { return upload->uploadCount() == 1 && stream->readyForModeData(); }));
    const auto uploaded = upload->uploads().front();
    // brokenBecause explains any status other than 200 in the failure message.
    EXPECT_EQ(uploaded.answeredStatus, 200) << uploaded.brokenBecause;
    // The video id must appear both in the upload path and inside the uploaded frame.
    EXPECT_EQ(uploaded.pathVideoID, stream->videoID());
    EXPECT_EQ(uploaded.frameVideoID, stream->videoID());
    EXPECT_EQ(uploaded.width, 32);

    const std::string id = stream->videoID();
    close(stream, true);
    // CloseStream for an upload carries only VideoId and ProcessingMessage.
    EXPECT_EQ(parameterMap(session->commands().back()), (Parameters{{"VideoId", id}, {"ProcessingMessage", "No"}}));
    EXPECT_TRUE(session->stream(id)->closed);
}

}  // namespace
}  // namespace qvsdk::test
