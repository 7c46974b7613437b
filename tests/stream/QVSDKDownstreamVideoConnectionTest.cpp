// The receiving video connection against the simulated server, over TCP and TLS. This program
// trusts the shared test certificate through the default trust store (a TLS stream that validates
// its chain); a certificate made by `TestCertificate::generate()` does not validate.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "support/ConsoleCapture.h"
#include "support/IndicatorLog.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/ScriptedHandler.h"
#include "support/SimulatedServer.h"
#include "support/TestCertificate.h"
#include "support/TestJPEG.h"
#include "support/VideoFrameBuilder.h"
#include "support/VideoServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvsdk {
namespace {

using test::ConsoleCapture;
using test::kTestVideoID;
using test::SimulatedServer;
using test::VideoServer;
using test::waitUntil;
using Bytes = std::vector<std::uint8_t>;
using Method = QVSDKVideoConnectionMethod;

/// Makes the shared test certificate a trusted one for every TLS stream of this program.
class TrustedTestCertificate : public ::testing::Environment {
public:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() / ("qvsdk-trusted-" + std::to_string(::getpid()) + ".pem");
        std::ofstream(path_) << test::TestCertificate::shared().certificatePem();
        ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove(path_); }

private:
    std::filesystem::path path_;
};
[[maybe_unused]] ::testing::Environment* const kTrustedTestCertificate =
    ::testing::AddGlobalTestEnvironment(new TrustedTestCertificate);

const std::string kOtherVideoID = "99999999-8888-7777-6666-555555555555";
const std::string kCameraID = "CAM-1";

/// Records every delegate message in order:
///     "response:<first header line>", "failed:<domain>/<code>/<description>",
///     "frame:<frame number>", "headers:<frame number>", "playlist", "finished"
class VideoRecorder : public QVSDKVideoConnectionDelegate {
public:
    void videoConnectionReceivedResponse(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                         const std::vector<std::string>& headerLines) override {
        calls.push_back("response:" + (headerLines.empty() ? std::string() : headerLines.front()));
    }
    void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                        const QVSDKError& error) override {
        calls.push_back("failed:" + error.domain() + "/" + std::to_string(error.code()) + "/" +
                        error.localizedDescription().value_or(""));
    }
    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        calls.push_back("frame:" + std::to_string(frame->frameNumber()));
        frames.push_back(frame);
        if (onFrame) {
            onFrame();
        }
    }
    void videoConnectionReceivedHeadersForFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                                const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        calls.push_back("headers:" + std::to_string(frame->frameNumber()));
        frames.push_back(frame);
    }
    void videoConnectionReceivedPlaylist(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                         const std::shared_ptr<QVSDKVideoConnectionSegment>&) override {
        calls.push_back("playlist");
    }
    void videoConnectionFinished(const std::shared_ptr<QVSDKDownstreamVideoConnection>&) override {
        calls.push_back("finished");
    }

    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    std::vector<std::string> calls;
    std::vector<std::shared_ptr<QVSDKVideoConnectionFrame>> frames;
    std::function<void()> onFrame;
};

Bytes jpegFrame(std::uint32_t number, const std::string& videoID = kTestVideoID) {
    static const Bytes jpeg = test::makeTestJPEG(32, 24);
    return test::VideoFrameBuilder().videoID(videoID).frameNumber(number).timestampMs(1000 + number).payload(jpeg).build();
}

Bytes headerOnlyFrame(std::uint32_t number) { return test::VideoFrameBuilder().frameNumber(number).build(); }

std::string ok() { return "response:HTTP/1.0 200 OK"; }

/// A server with the video side in front, a control connection to it and a video connection made
/// from it; the parameter says whether the server speaks TLS.
class DownstreamVideoConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { startServer(nullptr); }

    void startServer(std::shared_ptr<const test::TestCertificate> certificate) {
        server = std::make_unique<SimulatedServer>(
            SimulatedServer::Options{GetParam(), SimulatedServer::ClientCertificate::none, std::move(certificate)});
        server->setHandler(videoServer);
        server->start();
        control = QVSDKConnection::create();
        auto info = QVSDKServerInfo::create("127.0.0.1", server->port());
        info->setIsSecureConnection(GetParam());
        control->setupWithServerInfo(info);
    }

    void TearDown() override {
        if (connection) {
            connection->close();
        }
        test::settle();
    }

    std::shared_ptr<QVSDKDownstreamVideoConnection> make(Method method = Method::QVSDKVideoConnectionMethodPush,
                                                         bool usesTranscoding = false,
                                                         const std::string& videoID = kTestVideoID) {
        connection = QVSDKDownstreamVideoConnection::create(control, kCameraID, videoID, method,
                                                            QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalLive,
                                                            Size{640, 480}, usesTranscoding);
        connection->setDelegate(recorder);
        control->setVideoConnections({connection});
        return connection;
    }

    /// Opens a push connection to `stream` and waits until the server ended it.
    void runPush(VideoServer::Stream stream, bool usesTranscoding = false) {
        videoServer->addStream(kTestVideoID, std::move(stream));
        make(Method::QVSDKVideoConnectionMethodPush, usesTranscoding)->open();
        ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); })) << testing::PrintToString(recorder->calls);
    }

    /// Video requests go to the video side, commands to a handler that answers each with "OK".
    std::shared_ptr<VideoServer> videoServer = std::make_shared<VideoServer>(std::make_shared<test::ScriptedHandler>());
    std::unique_ptr<SimulatedServer> server;
    std::shared_ptr<QVSDKConnection> control;
    std::shared_ptr<VideoRecorder> recorder = std::make_shared<VideoRecorder>();
    std::shared_ptr<QVSDKDownstreamVideoConnection> connection;
};

INSTANTIATE_TEST_SUITE_P(OverTcpAndTls, DownstreamVideoConnectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Tcp"; });

TEST_P(DownstreamVideoConnectionTest, APushStreamDeliversItsFramesInOrderAndFinishesOnce) {
    ConsoleCapture console;
    test::IndicatorLog indicator;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1), jpegFrame(2), headerOnlyFrame(3), jpegFrame(4)};
    runPush(stream);

    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "frame:2", "headers:3", "frame:4", "finished"}));
    ASSERT_EQ(recorder->frames.size(), 4u);
    ASSERT_TRUE(recorder->frames[0]->image());
    EXPECT_EQ(recorder->frames[0]->image()->width(), 32);
    EXPECT_EQ(recorder->frames[0]->timestamp_ms(), 1001);
    EXPECT_EQ(recorder->frames[0]->videoID(), kTestVideoID);
    EXPECT_FALSE(recorder->frames[2]->image());

    const auto requests = videoServer->videoRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/QuorvelMobile/Video/" + kTestVideoID + "/");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1");

    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Opening video connection for video " + kTestVideoID,
                                                         "Stream end"}));
    // Open shows the indicator, the end hides it again.
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));

    test::settle();
    EXPECT_EQ(recorder->count("finished"), 1u);
}

TEST_P(DownstreamVideoConnectionTest, FramesArriveWhicheverWayTheBytesAreCut) {
    struct Case {
        const char* name;
        std::size_t pieceSize;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        {"header and frames in one read", 0, std::chrono::milliseconds(0)},
        {"one byte at a time", 1, std::chrono::milliseconds(0)},
        {"split header lines and frames", 11, std::chrono::milliseconds(2)},
        {"pieces larger than a read", 1500, std::chrono::milliseconds(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->calls.clear();
        VideoServer::Stream stream;
        stream.frames = {jpegFrame(1), headerOnlyFrame(2), jpegFrame(3)};
        stream.pieceSize = c.pieceSize;
        stream.pieceDelay = c.delay;
        runPush(stream);
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "headers:2", "frame:3", "finished"}));
    }
}

TEST_P(DownstreamVideoConnectionTest, ATranscodedStreamDeliversFramesWithoutPayloadAsFrames) {
    struct Case {
        bool usesTranscoding;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true, {ok(), "frame:1", "frame:2", "finished"}},
        {false, {ok(), "headers:1", "frame:2", "finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usesTranscoding ? "transcoded" : "not transcoded");
        recorder->calls.clear();
        VideoServer::Stream stream;
        stream.frames = {headerOnlyFrame(1), jpegFrame(2)};
        runPush(stream, c.usesTranscoding);
        EXPECT_EQ(recorder->calls, c.calls);
    }
}

TEST_P(DownstreamVideoConnectionTest, ARefusingStatusFailsTheStreamButLeavesItOpenUntilClosed) {
    struct Case {
        const char* statusLine;
        bool refused;
    };
    const Case cases[] = {
        {"HTTP/1.0 503 Service Unavailable", true},
        {"HTTP/1.0 400 Bad Request", true},
        {"HTTP/1.0 399 Odd", false},
        {"HTTP/1.0 500", false},  // two parts only: no error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        ConsoleCapture console;
        recorder->calls.clear();
        VideoServer::Stream stream;
        stream.statusLine = c.statusLine;
        if (!c.refused) {
            stream.frames = {jpegFrame(1)};
        }
        videoServer->addStream(kTestVideoID, stream);
        make()->open();
        if (c.refused) {
            ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; }));
            test::settle();
            const std::string line = c.statusLine;
            EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response:" + line, "failed:Quorvel/-7/" + line}));
            EXPECT_TRUE(connection->isOpened());
            EXPECT_TRUE(console.contains("Error parsing header: " + line + " for video: " + kTestVideoID +
                                         " method: Push"));
            EXPECT_FALSE(console.contains("Stream end"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
            EXPECT_EQ(recorder->calls,
                      (std::vector<std::string>{"response:" + std::string(c.statusLine), "frame:1", "finished"}));
        }
        connection->close();
    }
}

TEST_P(DownstreamVideoConnectionTest, AnUnknownVideoIsRefusedWithTheServersStatusLine) {
    ConsoleCapture console;
    make(Method::QVSDKVideoConnectionMethodPush, false, kOtherVideoID)->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; }));
    test::settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response:HTTP/1.0 404 Not Found",
                                                         "failed:Quorvel/-7/HTTP/1.0 404 Not Found"}));
    EXPECT_TRUE(connection->isOpened());
    connection->close();
    EXPECT_FALSE(connection->isOpened());
    EXPECT_EQ(console.lines().back(), "Closing video connection for video " + kOtherVideoID);
}

TEST_P(DownstreamVideoConnectionTest, BytesThatDoNotValidateAreSkippedUntilTheVideoIDIsFoundAgain) {
    // Small enough to arrive in the first read with the header, so the distance found is exact.
    const Bytes foreign = test::VideoFrameBuilder().videoID(kOtherVideoID).frameNumber(9).payload(Bytes(40, 1)).build();
    const Bytes header300 = test::VideoFrameBuilder().frameNumber(8).headerSize(300).payload(Bytes(10, 1)).build();
    struct Case {
        const char* name;
        Bytes before;
        std::size_t pieceSize;
    };
    const std::vector<Case> cases = {
        {"ten garbage bytes", Bytes(10, 0x5A), 0},
        {"a frame of another stream", foreign, 0},
        {"header size 300", header300, 0},
        // The search keeps 16 bytes between reads; the video ID straddles two of them.
        {"a video ID split across two reads", Bytes(600, 0x11), 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        recorder->calls.clear();
        VideoServer::Stream stream;
        stream.beforeFirstFrame = c.before;
        stream.frames = {jpegFrame(1), jpegFrame(2)};
        stream.pieceSize = c.pieceSize;
        stream.pieceDelay = std::chrono::milliseconds(c.pieceSize == 0 ? 0 : 5);
        runPush(stream);
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "frame:2", "finished"}));
        EXPECT_TRUE(console.contains("Data contains invalid video ID!"));
        EXPECT_TRUE(console.contains("Correct video ID in broken video stream found "));
        if (c.pieceSize == 0) {
            EXPECT_TRUE(console.contains("found " + std::to_string(c.before.size()) + " bytes away!"));
        }
    }
}

TEST_P(DownstreamVideoConnectionTest, AStreamThatRepeatsARefusedHeaderDoesNotFloodTheConsole) {
    // The stream's video ID with a refused header size, over and over: three lines per 36 bytes.
    constexpr std::size_t kRepeats = 3000;
    const Bytes refused = test::VideoFrameBuilder().headerSize(300).build();
    const std::vector<std::string> kinds = {"Frame header size validation failed. Header was %d",
                                            "Data contains invalid video ID!",
                                            "Correct video ID in broken video stream found %lu bytes away!"};
    ConsoleCapture console;
    VideoServer::Stream stream;
    for (std::size_t i = 0; i < kRepeats; ++i) {
        stream.beforeFirstFrame.insert(stream.beforeFirstFrame.end(), refused.begin(), refused.end());
    }
    stream.frames = {jpegFrame(1)};
    runPush(stream);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
    // What is still counted goes out when the connection ends.
    const std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
    control->setVideoConnections({});
    connection.reset();
    ASSERT_TRUE(weak.expired());

    const std::vector<std::string> lines = console.lines();
    EXPECT_LT(lines.size(), 100u) << "of " << 3 * kRepeats;
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"Opening video connection for video " + kTestVideoID,
                                        "Frame header size validation failed. Header was 300",
                                        "Data contains invalid video ID!"}));
    EXPECT_TRUE(lines[3].starts_with("Correct video ID in broken video stream found ")) << lines[3];
    EXPECT_TRUE(console.contains("Stream end"));
    // Every line of each kind was either shown or counted.
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        const std::string shownPrefix = kind.substr(0, kind.find('%'));
        const std::string countSuffix = " more lines like \"" + kind + "\" were not shown";
        std::size_t shown = 0;
        std::size_t counted = 0;
        for (const std::string& line : lines) {
            if (line.ends_with(countSuffix)) {
                counted += std::stoul(line);
            } else if (line.starts_with(shownPrefix)) {
                ++shown;
            }
        }
        EXPECT_GT(counted, 0u);
        EXPECT_EQ(shown + counted, kRepeats);
    }
}

TEST_P(DownstreamVideoConnectionTest, APullStreamAsksAgainForEveryFrameAndReportsTheHeaderOnce) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.pull = true;
    stream.frames = {jpegFrame(1), jpegFrame(2), jpegFrame(3)};
    videoServer->addStream(kTestVideoID, stream);
    make(Method::QVSDKVideoConnectionMethodPull)->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= 4; }));
    connection->close();
    test::settle();

    ASSERT_GE(recorder->calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(recorder->calls.begin(), recorder->calls.begin() + 5),
              (std::vector<std::string>{ok(), "frame:1", "frame:2", "frame:3", "frame:1"}));
    EXPECT_EQ(recorder->count("response"), 1u);
    EXPECT_EQ(recorder->count("finished"), 0u);
    const auto requests = videoServer->videoRequests();
    EXPECT_GE(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, "/QuorvelMobile/Video/" + kTestVideoID + "/");
    }
    const auto lines = console.lines();
    EXPECT_GE(std::count(lines.begin(), lines.end(), "Request next stream for video " + kTestVideoID), 4);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stream end"), 0);
    EXPECT_EQ(lines.back(), "Closing video connection for video " + kTestVideoID);
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
}

TEST_P(DownstreamVideoConnectionTest, APullStreamKeepsItsSecurityWhenItsControlConnectionGoes) {
    VideoServer::Stream stream;
    stream.pull = true;
    stream.frames = {jpegFrame(1), jpegFrame(2)};
    videoServer->addStream(kTestVideoID, stream);
    make(Method::QVSDKVideoConnectionMethodPull)->open();
    ASSERT_TRUE(waitUntil([&] { return !recorder->frames.empty(); }));

    // Every later answer is asked for on a new socket, which must speak what the first one spoke.
    const std::weak_ptr<QVSDKConnection> gone = control;
    control.reset();
    ASSERT_TRUE(gone.expired());
    const std::size_t before = recorder->frames.size();
    EXPECT_TRUE(waitUntil([&] { return recorder->frames.size() >= before + 3 || !connection->isOpened(); }));
    EXPECT_GE(recorder->frames.size(), before + 3) << testing::PrintToString(recorder->calls);
    EXPECT_TRUE(connection->isOpened());
}

TEST_P(DownstreamVideoConnectionTest, EveryPullAnswerHasItsStatusTested) {
    VideoServer::Stream stream;
    stream.pull = true;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);
    recorder->onFrame = [&] {
        VideoServer::Stream refused = stream;
        refused.statusLine = "HTTP/1.0 503 Service Unavailable";
        videoServer->addStream(kTestVideoID, refused);
    };
    make(Method::QVSDKVideoConnectionMethodPull)->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; }));
    test::settle();
    // The refusing answer's header is not reported again; its status still fails the stream.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1",
                                                         "failed:Quorvel/-7/HTTP/1.0 503 Service Unavailable"}));
    EXPECT_EQ(videoServer->videoRequests().size(), 2u);
}

TEST_P(DownstreamVideoConnectionTest, ADropAfterTheHeaderEndsAPushStream) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    stream.dropAfterHeader = true;
    runPush(stream);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "finished"}));
    EXPECT_TRUE(console.contains("Stream end"));
}

TEST_P(DownstreamVideoConnectionTest, AStalledStreamStaysOpenUntilClosedAndIsFreedWithItsLastHolder) {
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1), jpegFrame(2)};
    stream.stallAfter = VideoServer::answerBytes(stream, 0).size() - 5;
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() == 1; }));
    test::settle();
    EXPECT_TRUE(connection->isOpened());
    EXPECT_EQ(server->openConnections(), 1u);

    std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
    control->setVideoConnections({});
    connection.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1"}));
}

TEST_P(DownstreamVideoConnectionTest, AConnectionReleasedInTheMiddleOfAStreamHearsNothingMore) {
    VideoServer::Stream stream;
    for (std::uint32_t i = 1; i <= 20; ++i) {
        stream.frames.push_back(jpegFrame(i));
    }
    stream.pieceSize = 300;
    stream.pieceDelay = std::chrono::milliseconds(2);
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
    recorder->onFrame = [&] {
        control->setVideoConnections({});
        connection.reset();
    };
    ASSERT_TRUE(waitUntil([&] { return !recorder->frames.empty(); }));
    test::settle();
    EXPECT_TRUE(weak.expired());
    // Frames already cut in the same read may still arrive; nothing after the release does.
    EXPECT_LT(recorder->count("frame"), 20u);
    EXPECT_EQ(recorder->count("finished"), 0u);
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
}

TEST_P(DownstreamVideoConnectionTest, AHeaderThatNeverEndsIsAStreamError) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.statusLine = "HTTP/1.0 200 " + std::string(70 * 1024, 'x');
    runPush(stream);
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(console.contains("Stream error in input stream: Answer header too long"));
}

TEST_P(DownstreamVideoConnectionTest, AVideoIDThatIsNoGUIDIsNeverWrittenIntoARequest) {
    for (const std::string videoID : {kTestVideoID + "/ HTTP/1.0\r\nX-Injected: yes\r\n\r\nGET /QuorvelMobile/Video/" +
                                          kTestVideoID,
                                      std::string("not-a-guid"), std::string()}) {
        SCOPED_TRACE(testing::PrintToString(videoID));
        ConsoleCapture console;
        make(Method::QVSDKVideoConnectionMethodPush, false, videoID)->open();
        ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
        EXPECT_TRUE(console.contains("Stream error in output stream: The video ID is not a GUID; no request was sent"));
        test::settle();
        EXPECT_TRUE(server->requests().empty());
        EXPECT_TRUE(videoServer->videoRequests().empty());
    }
}

TEST_P(DownstreamVideoConnectionTest, ANewSocketForEveryReopenAndNoneAfterClose) {
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);
    make();
    connection->close();
    connection->open();  // the socket was closed: open makes no new one
    test::settle();
    EXPECT_TRUE(videoServer->videoRequests().empty());
    connection->reopen();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
}

TEST_P(DownstreamVideoConnectionTest, TheDesiredFrameRateIsAskedOfTheControlConnectionForThisStream) {
    make();
    control->setAuthenticationComplete(true);  // the user's go-ahead for a secure server's commands
    std::vector<std::string> outcomes;
    connection->setDesiredFps(
        7, [&](const std::shared_ptr<QVSDKResponse>&) { outcomes.push_back("success"); },
        [&](const QVSDKError& error) { outcomes.push_back("failure:" + std::to_string(error.code())); });
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"success"}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].envelope);
    EXPECT_EQ(requests[0].commandName(), "ChangeStream");
    EXPECT_EQ(requests[0].envelope->parameter("VideoId"), kTestVideoID);
    EXPECT_EQ(requests[0].envelope->parameter("Fps"), "7");
    EXPECT_TRUE(videoServer->videoRequests().empty());
}

TEST_P(DownstreamVideoConnectionTest, ServerThatCannotBeReachedIsAStreamError) {
    ConsoleCapture console;
    test::IndicatorLog indicator;
    server->stop();
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(console.contains("Stream error in input stream: ")) << testing::PrintToString(console.lines());
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));
}

/// TLS only: a server whose certificate does not validate.
class UntrustedVideoServerTest : public DownstreamVideoConnectionTest {
protected:
    void SetUp() override { startServer(test::TestCertificate::generate()); }
};

INSTANTIATE_TEST_SUITE_P(OverTls, UntrustedVideoServerTest, ::testing::Values(true),
                         [](const auto&) { return "Tls"; });

TEST_P(UntrustedVideoServerTest, IsRefusedAsAStreamError) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_TRUE(videoServer->videoRequests().empty());
    EXPECT_TRUE(console.contains("Stream error in input stream: ")) << testing::PrintToString(console.lines());
}

TEST_P(UntrustedVideoServerTest, IsAcceptedOnceTheUserApprovedItsCertificateOnTheControlConnection) {
    auto delegate = test::RecordingDelegate::create();
    control->addDelegate(delegate);
    // A command meets the certificate first: refused and put to the user, who approves it.
    control->getAllViewsAndCameras({}, {});
    ASSERT_TRUE(waitUntil([&] { return !delegate->challenges.empty(); }));
    control->setAuthenticationComplete(true);

    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    runPush(stream);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
    control->stopAllSessions();
}

TEST(DownstreamVideoConnectionFromURLTest, SpeaksPlainTcpWithoutAControlConnection) {
    auto videoServer = std::make_shared<VideoServer>();
    SimulatedServer server;
    server.setHandler(videoServer);
    server.start();
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);

    auto recorder = std::make_shared<VideoRecorder>();
    auto url = URL::fromString("http://LocalHost:" + std::to_string(server.port()) + "/anything");
    ASSERT_TRUE(url);
    auto connection = QVSDKDownstreamVideoConnection::create(
        *url, kCameraID, kTestVideoID, Method::QVSDKVideoConnectionMethodPush,
        QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalPlayback, Size{1, 2}, false);
    EXPECT_EQ(connection->serverAddress(), "LocalHost");
    EXPECT_EQ(connection->serverPort(), server.port());
    EXPECT_EQ(connection->cameraID(), kCameraID);
    EXPECT_EQ(connection->signal(), QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalPlayback);
    EXPECT_EQ(connection->sourceSize(), (Size{1, 2}));
    EXPECT_FALSE(connection->metaConnection());
    connection->setDelegate(recorder);
    connection->setDesiredFps(5, {}, {});  // no control connection: nothing happens
    connection->open();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
    // The request names the server as given, before lower-casing.
    EXPECT_EQ(videoServer->videoRequests().at(0).header("Host"), "LocalHost");
}

}  // namespace
}  // namespace qvsdk
