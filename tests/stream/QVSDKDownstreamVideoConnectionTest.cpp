// The receiving video connection against the simulated server, over TCP and TLS. This program
// trusts the shared test certificate through the default trust store (a TLS stream that validates
// its chain); a certificate made by `TestCertificate::generate()` does not validate.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/detail/PullBackoff.h"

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
#include <limits>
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
        // Writes the shared certificate's PEM to a file named after this process's ID and points
        // SSL_CERT_FILE at it. The temporary ofstream is destroyed, and so flushed and closed, at
        // the end of its statement, before setenv runs. gtest runs a global environment's SetUp
        // before the first test.
        path_ = std::filesystem::temp_directory_path() / ("qvsdk-trusted-" + std::to_string(::getpid()) + ".pem");
        std::ofstream(path_) << test::TestCertificate::shared().certificatePem();
        ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
    }
    // Removes the file after all tests have run. SSL_CERT_FILE is left pointing at the removed
    // path.
    void TearDown() override { std::filesystem::remove(path_); }

private:
    std::filesystem::path path_;
};
// Registered during static initialisation, so gtest, which takes ownership of the object, wraps
// the whole run with it. The variable exists only to force that call.
[[maybe_unused]] ::testing::Environment* const kTrustedTestCertificate =
    ::testing::AddGlobalTestEnvironment(new TrustedTestCertificate);

// No stream is registered under this ID, so the video side answers it with 404. It also marks
// frames as belonging to another stream.
const std::string kOtherVideoID = "99999999-8888-7777-6666-555555555555";
const std::string kCameraID = "CAM-1";

/// Records every delegate message in order:
///     "response:<first header line>", "failed:<domain>/<code>/<description>",
///     "frame:<frame number>", "headers:<frame number>", "playlist", "finished"
class VideoRecorder : public QVSDKVideoConnectionDelegate {
public:
    // Records only the first header line, or an empty text when there is none, then runs the hook.
    // Because the record comes first, a hook that releases the connection still leaves its own
    // call counted.
    void videoConnectionReceivedResponse(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                         const std::vector<std::string>& headerLines) override {
        calls.push_back("response:" + (headerLines.empty() ? std::string() : headerLines.front()));
        if (onResponse) {
            onResponse();
        }
    }
    void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>& connection,
                                        const QVSDKError& error) override {
        // Same format as socketFailure(), so both strings compare equal for the same error. A
        // missing description becomes empty.
        calls.push_back("failed:" + error.domain() + "/" + std::to_string(error.code()) + "/" +
                        error.localizedDescription().value_or(""));
        // Whether the connection still counted as open at the moment of failure: false after
        // socket errors, true after a refused status line.
        openedWhenFailed.push_back(connection->isOpened());
        if (onFailed) {
            onFailed();
        }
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
        // Header-only frames also go into frames, so frames.size() counts both kinds of call.
        frames.push_back(frame);
    }
    void videoConnectionReceivedPlaylist(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                         const std::shared_ptr<QVSDKVideoConnectionSegment>&) override {
        calls.push_back("playlist");
    }
    void videoConnectionFinished(const std::shared_ptr<QVSDKDownstreamVideoConnection>&) override {
        calls.push_back("finished");
    }

    // Counts the calls that start with prefix; rfind from position 0 can only match there. So
    // count("failed") counts every failure whatever its text.
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    // Every delegate message in arrival order. Tests reset all members with *recorder =
    // VideoRecorder(), which also clears the hooks.
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<QVSDKVideoConnectionFrame>> frames;
    std::vector<bool> openedWhenFailed;
    // Optional hooks run inside the matching callback. Tests use them to close, reopen or release
    // the connection while it is still delivering.
    std::function<void()> onResponse;
    std::function<void()> onFailed;
    std::function<void()> onFrame;
};

// The JPEG is built once for all calls. Timestamps are 1000 plus the frame number, so frame 1
// carries 1001.
Bytes jpegFrame(std::uint32_t number, const std::string& videoID = kTestVideoID) {
    static const Bytes jpeg = test::makeTestJPEG(32, 24);
    return test::VideoFrameBuilder().videoID(videoID).frameNumber(number).timestampMs(1000 + number).payload(jpeg).build();
}

// Has no payload. Such a frame is reported as headers:<n>, unless the connection uses transcoding,
// in which case it is reported as frame:<n>.
Bytes headerOnlyFrame(std::uint32_t number) { return test::VideoFrameBuilder().frameNumber(number).build(); }

std::string ok() { return "response:HTTP/1.0 200 OK"; }

/// The failure call a broken socket gives: the socket's error as the platform reports it.
std::string socketFailure(URLError::Code code) {
    // Builds the string VideoRecorder writes for the platform's error with this code, so tests can
    // compare without knowing its domain or number.
    const QVSDKError error = URLError::error(code);
    return "failed:" + error.domain() + "/" + std::to_string(error.code()) + "/" +
           error.localizedDescription().value_or("");
}

/// A push answer of `count` frames without payload, numbered from 1, small enough to arrive in one
/// read with the header, so that a callback runs while the rest of them are already received.
VideoServer::Stream smallFramesInOneRead(std::uint32_t count) {
    // Only the frame bytes are set; the status line and timing keep the Stream defaults.
    VideoServer::Stream stream;
    for (std::uint32_t number = 1; number <= count; ++number) {
        stream.frames.push_back(headerOnlyFrame(number));
    }
    return stream;
}

// Inclusive at both ends: frameCalls(1, 3) gives frame:1, frame:2 and frame:3. A from above to
// gives an empty list.
std::vector<std::string> frameCalls(std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> calls;
    for (std::uint32_t number = from; number <= to; ++number) {
        calls.push_back("frame:" + std::to_string(number));
    }
    return calls;
}

// Concatenates the parts in order, to spell out a whole expected call list.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

/// A server with the video side in front, a control connection to it and a video connection made
/// from it; the parameter says whether the server speaks TLS.
class DownstreamVideoConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    // No certificate is passed here; UntrustedVideoServerTest passes a generated one instead.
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

    // Closes first, then lets pending main-loop work run, so queued callbacks still find the
    // fixture's members alive.
    void TearDown() override {
        if (connection) {
            connection->close();
        }
        test::settle();
    }

    // Stores the new connection in the fixture, replacing the last one, gives it the recorder, and
    // makes it the control connection's only video connection. To release it later, both that list
    // and this member must be cleared.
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
        // The tests rely on a new stream under the same ID replacing the earlier one. If the
        // connection never closes itself, the recorded calls are printed.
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
    // One request brings its frames in order, then finished once the server ends the answer.
    runPush(stream);

    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "frame:2", "headers:3", "frame:4", "finished"}));
    ASSERT_EQ(recorder->frames.size(), 4u);
    ASSERT_TRUE(recorder->frames[0]->image());
    EXPECT_EQ(recorder->frames[0]->image()->width(), 32);
    EXPECT_EQ(recorder->frames[0]->timestamp_ms(), 1001);
    EXPECT_EQ(recorder->frames[0]->videoID(), kTestVideoID);
    // Frame 3 had no payload, so it has no image.
    EXPECT_FALSE(recorder->frames[2]->image());

    const auto requests = videoServer->videoRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/QuorvelMobile/Video/" + kTestVideoID + "/");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml");
    // Host carries the address alone, without the port.
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1");

    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Opening video connection for video " + kTestVideoID,
                                                         "Stream end"}));
    // Open shows the indicator, the end hides it again.
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));

    // Lets queued work run, then checks that no second finished arrived late.
    test::settle();
    EXPECT_EQ(recorder->count("finished"), 1u);
}

TEST_P(DownstreamVideoConnectionTest, FramesArriveWhicheverWayTheBytesAreCut) {
    struct Case {
        const char* name;
        std::size_t pieceSize;
        std::chrono::milliseconds delay;
    };
    // As the case names say: size 0 sends the whole answer in one piece; otherwise pieces of that
    // many bytes go out, each after the given delay.
    const Case cases[] = {
        {"header and frames in one read", 0, std::chrono::milliseconds(0)},
        {"one byte at a time", 1, std::chrono::milliseconds(0)},
        {"split header lines and frames", 11, std::chrono::milliseconds(2)},
        {"pieces larger than a read", 1500, std::chrono::milliseconds(1)},
    };
    // Each case opens a new connection on the same stream ID; only the recorded calls are cleared
    // between cases.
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
    // With transcoding, the header-only frame 1 is reported as a frame; without it, as headers.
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
    // Of these, 503 and 400 are refused, 399 is not, and "HTTP/1.0 500", which has only two parts,
    // passes too.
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
        // Refused answers carry no frames; the others bring one frame and end.
        if (!c.refused) {
            stream.frames = {jpegFrame(1)};
        }
        videoServer->addStream(kTestVideoID, stream);
        make()->open();
        if (c.refused) {
            ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; }));
            test::settle();
            const std::string line = c.statusLine;
            // A refusal reports the header, then failure -7 in the Quorvel domain with the status
            // line as its description.
            EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response:" + line, "failed:Quorvel/-7/" + line}));
            // A refusal does not close the connection: it stays open until the host closes it, and
            // no "Stream end" is logged.
            EXPECT_TRUE(connection->isOpened());
            EXPECT_TRUE(console.contains("Error parsing header: " + line + " for video: " + kTestVideoID +
                                         " method: Push"));
            EXPECT_FALSE(console.contains("Stream end"));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
            EXPECT_EQ(recorder->calls,
                      (std::vector<std::string>{"response:" + std::string(c.statusLine), "frame:1", "finished"}));
        }
        // Closed in every case, so the next case starts from a closed connection.
        connection->close();
    }
}

TEST_P(DownstreamVideoConnectionTest, AnUnknownVideoIsRefusedWithTheServersStatusLine) {
    ConsoleCapture console;
    // No stream is registered for this ID, so the server's 404 status line becomes the failure's
    // description.
    make(Method::QVSDKVideoConnectionMethodPush, false, kOtherVideoID)->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; }));
    test::settle();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response:HTTP/1.0 404 Not Found",
                                                         "failed:Quorvel/-7/HTTP/1.0 404 Not Found"}));
    EXPECT_TRUE(connection->isOpened());
    // Closing after a refusal makes "Closing video connection" the last console line.
    connection->close();
    EXPECT_FALSE(connection->isOpened());
    EXPECT_EQ(console.lines().back(), "Closing video connection for video " + kOtherVideoID);
}

TEST_P(DownstreamVideoConnectionTest, BytesThatDoNotValidateAreSkippedUntilTheVideoIDIsFoundAgain) {
    // Small enough to arrive in the first read with the header, so the distance found is exact.
    const Bytes foreign = test::VideoFrameBuilder().videoID(kOtherVideoID).frameNumber(9).payload(Bytes(40, 1)).build();
    // Carries this stream's video ID but a header size of 300, which validation refuses, so the
    // search for the video ID starts again past it.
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
        // Split answers send their pieces 5 ms apart; the whole-answer cases use no delay.
        stream.pieceDelay = std::chrono::milliseconds(c.pieceSize == 0 ? 0 : 5);
        runPush(stream);
        // Whatever comes before frame 1 produces no call: the connection picks up again at the
        // next occurrence of the stream's video ID.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "frame:2", "finished"}));
        EXPECT_TRUE(console.contains("Data contains invalid video ID!"));
        EXPECT_TRUE(console.contains("Correct video ID in broken video stream found "));
        if (c.pieceSize == 0) {
            // Only a single read gives an exact distance: 10 for the garbage bytes, otherwise the
            // full length of foreign or header300. Split reads are not checked.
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
    // None of the refused copies produces a call, and frame 1 after them is still found.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
    // What is still counted goes out when the connection ends.
    const std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
    // Dropping both holders destroys the connection here, before the console is read.
    control->setVideoConnections({});
    connection.reset();
    ASSERT_TRUE(weak.expired());

    const std::vector<std::string> lines = console.lines();
    // Fewer than 100 lines out of the 9000 this stream triggers.
    EXPECT_LT(lines.size(), 100u) << "of " << 3 * kRepeats;
    ASSERT_GE(lines.size(), 4u);
    // The first occurrence of each kind is shown in full. The distance in the fourth line is not
    // pinned.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"Opening video connection for video " + kTestVideoID,
                                        "Frame header size validation failed. Header was 300",
                                        "Data contains invalid video ID!"}));
    EXPECT_TRUE(lines[3].starts_with("Correct video ID in broken video stream found ")) << lines[3];
    EXPECT_TRUE(console.contains("Stream end"));
    // Every line of each kind was either shown or counted.
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        // shownPrefix is the text before the first format sign, e.g. "Frame header size validation
        // failed. Header was ". Count lines read "<n> more lines like "<kind>" were not shown".
        const std::string shownPrefix = kind.substr(0, kind.find('%'));
        const std::string countSuffix = " more lines like \"" + kind + "\" were not shown";
        std::size_t shown = 0;
        std::size_t counted = 0;
        for (const std::string& line : lines) {
            if (line.ends_with(countSuffix)) {
                // stoul reads the leading number and stops at the space after it.
                counted += std::stoul(line);
            } else if (line.starts_with(shownPrefix)) {
                ++shown;
            }
        }
        EXPECT_GT(counted, 0u);
        // No line may be lost: for example, 12 shown plus 2988 counted makes 3000 for each kind.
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
    // The expected calls show the server going round its three frames, with the fourth frame being
    // frame 1 again.
    ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= 4; }));
    connection->close();
    test::settle();

    ASSERT_GE(recorder->calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(recorder->calls.begin(), recorder->calls.begin() + 5),
              (std::vector<std::string>{ok(), "frame:1", "frame:2", "frame:3", "frame:1"}));
    // Only the first answer's header is reported, and closing a pull connection sends no finished.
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
    // After the close, no socket of this connection remains on the server.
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
    // Also stops waiting when the connection closes, so a failure shows the recorded calls instead
    // of a timeout.
    EXPECT_TRUE(waitUntil([&] { return recorder->frames.size() >= before + 3 || !connection->isOpened(); }));
    EXPECT_GE(recorder->frames.size(), before + 3) << testing::PrintToString(recorder->calls);
    EXPECT_TRUE(connection->isOpened());
}

TEST_P(DownstreamVideoConnectionTest, EveryPullAnswerHasItsStatusTested) {
    VideoServer::Stream stream;
    stream.pull = true;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);
    // After the first frame, the server's stream is replaced by a copy that answers 503, so the
    // second pull request is refused.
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
    // The refusal stops the pulling: one good request, one refused, and no third.
    EXPECT_EQ(videoServer->videoRequests().size(), 2u);
}

/// Takes the place of the pull streams' wait timers for one test: every wait is recorded and ends
/// only when the test ends it, so a test sees each wait and the requests in between without timing.
class RecordedPullWaits {
public:
    // One wait the stream started, together with the task it would run when the wait ends.
    struct Wait {
        std::chrono::milliseconds delay;
        std::function<void()> task;
        std::shared_ptr<Timer> timer;  // never fires by itself; the stream invalidates it to end the wait
    };

    // Installs a starter that records each wait and hands back a one-hour, non-repeating timer
    // whose own body does nothing. The lambda captures this, which is why copying is deleted;
    // moving then falls back to the deleted copy.
    RecordedPullWaits() {
        detail::setPullWaitStarter([this](std::chrono::milliseconds delay, std::function<void()> task) {
            auto timer = RunLoop::main().scheduleTimer(std::chrono::hours(1), false, [] {});
            waits.push_back({delay, std::move(task), timer});
            return timer;
        });
    }
    // Removes the starter before invalidating the timers, so no new wait is recorded and no
    // leftover timer outlives the test.
    ~RecordedPullWaits() {
        detail::setPullWaitStarter({});
        for (const Wait& wait : waits) {
            wait.timer->invalidate();
        }
    }
    RecordedPullWaits(const RecordedPullWaits&) = delete;
    RecordedPullWaits& operator=(const RecordedPullWaits&) = delete;

    /// Ends the last wait as its timer would.
    void endLast() {
        // The ASSERT stops here if the stream already ended this wait, for example through a
        // close. Otherwise the timer is invalidated before the task runs, so the task sees the
        // wait as over.
        Wait& wait = waits.back();
        ASSERT_TRUE(wait.timer->isValid());
        wait.timer->invalidate();
        wait.task();
    }

    std::vector<Wait> waits;
};

TEST(PullWaitTest, GrowsFromATenthOfASecondToAFewSecondsAfterAnswersWithoutAFrame) {
    using std::chrono::milliseconds;
    // The wait is 0 after no empty answer, then 100 ms doubled for each further one: 4 empty
    // answers give 100 × 2³ = 800 ms. From 6 on it stays at 3200 ms, up to the largest uint32
    // without overflow.
    const std::pair<std::uint32_t, milliseconds> rows[] = {
        {0, milliseconds(0)},    {1, milliseconds(100)},  {2, milliseconds(200)},   {3, milliseconds(400)},
        {4, milliseconds(800)},  {5, milliseconds(1600)}, {6, milliseconds(3200)},  {7, milliseconds(3200)},
        {64, milliseconds(3200)}, {std::numeric_limits<std::uint32_t>::max(), milliseconds(3200)},
    };
    for (const auto& [emptyAnswers, wait] : rows) {
        EXPECT_EQ(detail::pullWait(emptyAnswers), wait) << emptyAnswers << " empty answers";
    }
}

TEST_P(DownstreamVideoConnectionTest, APullServerThatBringsNoFrameIsAskedAgainOnlyAfterGrowingWaits) {
    VideoServer::Stream closes;
    closes.pull = true;
    closes.closeWithoutAnswer = true;
    VideoServer::Stream answersWithoutFrame;
    answersWithoutFrame.pull = true;
    VideoServer::Stream healthy;
    healthy.pull = true;
    healthy.frames = {jpegFrame(1), jpegFrame(2)};
    struct Case {
        const char* name;
        VideoServer::Stream hostile;
    };
    for (const Case& c : {Case{"accepts and closes", closes}, Case{"answers 200 without a frame", answersWithoutFrame}}) {
        SCOPED_TRACE(c.name);
        // Created per case, so its destructor removes the starter and ends every leftover wait
        // before the next case.
        RecordedPullWaits pullWaits;
        *recorder = VideoRecorder();
        // requests() counts only this case's requests, since the video side keeps all of them.
        const std::size_t requestsBefore = videoServer->videoRequests().size();
        const auto requests = [&] { return videoServer->videoRequests().size() - requestsBefore; };
        videoServer->addStream(kTestVideoID, c.hostile);
        make(Method::QVSDKVideoConnectionMethodPull)->open();

        // Seven waits, doubling from 100 ms and held at 3200 ms for the seventh.
        const std::chrono::milliseconds schedule[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                                      std::chrono::milliseconds(400), std::chrono::milliseconds(800),
                                                      std::chrono::milliseconds(1600), std::chrono::milliseconds(3200),
                                                      std::chrono::milliseconds(3200)};
        for (std::size_t i = 0; i < std::size(schedule); ++i) {
            // Wait i+1 begins after i+1 requests: the first empty answer, plus one for each wait
            // ended so far.
            ASSERT_TRUE(waitUntil([&] { return pullWaits.waits.size() == i + 1; })) << requests() << " requests";
            EXPECT_EQ(pullWaits.waits.back().delay, schedule[i]);
            // While it waits, nothing is asked, also when the host opens the stream again.
            test::settle();
            // open() on a connection that is already open, during a wait, must neither send a
            // request nor end the wait.
            connection->open();
            test::settle();
            // Exactly i+1: the request that led to this wait, and none during it.
            EXPECT_EQ(requests(), i + 1);
            EXPECT_TRUE(connection->isOpened());
            pullWaits.endLast();
        }

        // Answers with frames are asked for at once, and the next empty answer waits the shortest.
        // The server chose its answer to a request when it recorded it.
        ASSERT_TRUE(waitUntil([&] { return requests() == std::size(schedule) + 1; }));
        videoServer->addStream(kTestVideoID, healthy);
        // The eighth request's wait. Ending it brings the first request that the healthy stream
        // answers.
        ASSERT_TRUE(waitUntil([&] { return pullWaits.waits.size() == std::size(schedule) + 1; }));
        pullWaits.endLast();
        ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= 4; }));
        videoServer->addStream(kTestVideoID, c.hostile);
        const std::size_t waitsWithFrames = pullWaits.waits.size();
        ASSERT_TRUE(waitUntil([&] { return pullWaits.waits.size() == waitsWithFrames + 1; }));
        // Frames reset the backoff: the next answer without a frame waits 100 ms, not 3200.
        EXPECT_EQ(pullWaits.waits.back().delay, std::chrono::milliseconds(100));

        // A close ends the wait: nothing is asked again.
        const std::size_t requestsAtClose = requests();
        connection->close();
        // close() invalidates the pending wait's timer at once, before any queued work runs.
        EXPECT_FALSE(pullWaits.waits.back().timer->isValid());
        test::settle();
        EXPECT_EQ(requests(), requestsAtClose);
        // Only the first answer's header is reported, and neither kind of empty answer counts as a
        // failure.
        EXPECT_EQ(recorder->count("response"), 1u);
        EXPECT_EQ(recorder->count("failed"), 0u);
    }
}

TEST_P(DownstreamVideoConnectionTest, AHealthyPullStreamNeverWaits) {
    RecordedPullWaits pullWaits;
    VideoServer::Stream stream;
    stream.pull = true;
    stream.frames = {jpegFrame(1), jpegFrame(2), jpegFrame(3)};
    videoServer->addStream(kTestVideoID, stream);
    make(Method::QVSDKVideoConnectionMethodPull)->open();
    // Thirty frames with no recorded wait: each answer that brings a frame leads straight to the
    // next request.
    ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= 30; }));
    EXPECT_TRUE(pullWaits.waits.empty());
    EXPECT_GE(videoServer->videoRequests().size(), 30u);
}

TEST_P(DownstreamVideoConnectionTest, ADropAfterTheHeaderEndsAPushStream) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    // The server drops the socket once the header is out, before frame 1.
    stream.dropAfterHeader = true;
    runPush(stream);
    // A drop after the header counts as an ordinary end: finished, and no failure.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "finished"}));
    EXPECT_TRUE(console.contains("Stream end"));
}

TEST_P(DownstreamVideoConnectionTest, AStalledStreamStaysOpenUntilClosedAndIsFreedWithItsLastHolder) {
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1), jpegFrame(2)};
    // Holds back the answer's last 5 bytes, so frame 2 never completes and the socket stays open.
    stream.stallAfter = VideoServer::answerBytes(stream, 0).size() - 5;
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() == 1; }));
    test::settle();
    EXPECT_TRUE(connection->isOpened());
    EXPECT_EQ(server->openConnections(), 1u);

    std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
    // The connection is held by the control connection's list and by the fixture. Clearing both
    // must free it even with its socket stalled, and the socket then closes.
    control->setVideoConnections({});
    connection.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    // Freed silently: no finished and no failed call.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1"}));
}

TEST_P(DownstreamVideoConnectionTest, AConnectionReleasedInsideACallbackHearsNothingMore) {
    struct Case {
        const char* name;
        // A pointer to the hook member to set, so one loop covers both callbacks.
        std::function<void()> VideoRecorder::*hook;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"released on the answer header", &VideoRecorder::onResponse, {ok()}},
        {"released on the first frame", &VideoRecorder::onFrame, {ok(), "frame:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *recorder = VideoRecorder();
        // Every frame is already received when the host lets go.
        videoServer->addStream(kTestVideoID, smallFramesInOneRead(12));
        // With transcoding, the payload-less frames come as frame:<n>, which onFrame sees.
        make(Method::QVSDKVideoConnectionMethodPush, true)->open();
        std::weak_ptr<QVSDKDownstreamVideoConnection> weak = connection;
        (*recorder).*c.hook = [&] {
            control->setVideoConnections({});
            connection.reset();
        };
        // The connection must be destroyed, not just silent.
        ASSERT_TRUE(waitUntil([&] { return weak.expired(); }));
        test::settle();
        EXPECT_EQ(recorder->calls, c.calls);
        EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    }
}

TEST_P(DownstreamVideoConnectionTest, AReopenInsideAFrameCallbackDeliversNothingMoreOfTheOldSocket) {
    videoServer->addStream(kTestVideoID, smallFramesInOneRead(12));
    make(Method::QVSDKVideoConnectionMethodPush, true)->open();
    bool reopened = false;
    recorder->onFrame = [&] {
        // Reopens once, inside the callback for the third frame.
        if (!reopened && recorder->frames.size() == 3) {
            reopened = true;
            connection->reopen();
        }
    };
    ASSERT_TRUE(waitUntil([&] { return recorder->count("finished") > 0; })) << testing::PrintToString(recorder->calls);
    // The new answer starts again at frame 1; frames 4 to 12 of the old socket never show.
    EXPECT_EQ(recorder->calls, joined({{ok()}, frameCalls(1, 3), {ok()}, frameCalls(1, 12), {"finished"}}));
    // One request for the first answer and one for the reopened connection.
    EXPECT_EQ(videoServer->videoRequests().size(), 2u);
}

TEST_P(DownstreamVideoConnectionTest, AReopenInsideTheCallbacksOfARefusedAnswerKeepsItsNewSocket) {
    const std::string refused = "HTTP/1.0 503 Service Unavailable";
    struct Case {
        const char* name;
        std::function<void()> VideoRecorder::*hook;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // The refused answer is reported and its socket closed before the host retries.
        {"reopened on the failure", &VideoRecorder::onFailed,
         {"response:" + refused, "failed:Quorvel/-7/" + refused, ok(), "frame:1", "finished"}},
        // The host retried on seeing the header: the old answer is not looked at any more.
        {"reopened on the answer header", &VideoRecorder::onResponse,
         {"response:" + refused, ok(), "frame:1", "finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *recorder = VideoRecorder();
        VideoServer::Stream stream;
        stream.statusLine = refused;
        videoServer->addStream(kTestVideoID, stream);
        make()->open();
        bool retried = false;
        (*recorder).*c.hook = [&] {
            if (retried) {
                return;
            }
            retried = true;
            VideoServer::Stream served;
            served.frames = {jpegFrame(1)};
            videoServer->addStream(kTestVideoID, served);
            connection->reopen();
        };
        ASSERT_TRUE(waitUntil([&] { return recorder->count("finished") > 0; }))
            << testing::PrintToString(recorder->calls);
        EXPECT_EQ(recorder->calls, c.calls);
        // The push answer that followed finished, which leaves the connection closed.
        EXPECT_FALSE(connection->isOpened());
        connection->close();
    }
}

TEST_P(DownstreamVideoConnectionTest, RefusalsTheHostRetriesShowEachNewStatusAndTheirCountWithoutAClose) {
    const std::string notFound = "HTTP/1.0 404 Not Found";
    const std::string unavailable = "HTTP/1.0 503 Service Unavailable";
    // Fifteen 404 answers come first, then a 503 whose line must appear as a new refusal line.
    constexpr std::size_t kNotFound = 15;
    const auto refusal = [](const std::string& statusLine) {
        return "Error parsing header: " + statusLine + " for video: " + kTestVideoID + " method: Push";
    };
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.statusLine = notFound;
    videoServer->addStream(kTestVideoID, stream);
    make();
    // The host tries again at once on every refusal; after the fifteenth the server answers otherwise.
    recorder->onFailed = [&] {
        // The failure being reported is already recorded, so failures runs from 1 to 16.
        const std::size_t failures = recorder->count("failed");
        // At the fifteenth, the stream is replaced before reopen, so the sixteenth answer is 503.
        // At the sixteenth, failures exceeds kNotFound and no reopen follows.
        if (failures == kNotFound) {
            stream.statusLine = unavailable;
            videoServer->addStream(kTestVideoID, stream);
        }
        if (failures <= kNotFound) {
            connection->reopen();
        }
    };
    // Opened only after the hook is set, so even the first refusal is retried.
    connection->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") == kNotFound + 1; }))
        << testing::PrintToString(recorder->calls);
    EXPECT_TRUE(console.contains(refusal(unavailable)));

    // Every 404 is shown or counted, and the count is written by the loop alone: no close, no further line.
    const std::string countSuffix = " more lines like \"" + refusal(notFound) + "\" were not shown";
    std::size_t shown = 0;
    std::size_t counted = 0;
    // Recounts the whole console on every poll, since a count line may still be written during the
    // wait. For example, 5 shown lines and a count line of 10 make 15.
    const auto tally = [&] {
        shown = 0;
        counted = 0;
        for (const std::string& line : console.lines()) {
            if (line == refusal(notFound)) {
                ++shown;
            } else if (line.ends_with(countSuffix)) {
                counted += std::stoul(line);
            }
        }
        return shown + counted == kNotFound;
    };
    // The retries take milliseconds each, so more than a burst of them usually comes within one
    // window and the rest are counted; on a machine slow enough to spread them over several windows
    // they are all shown, which this accepts too (the limiter's own tests pin the count).
    EXPECT_TRUE(waitUntil(tally)) << testing::PrintToString(console.lines());
    // Neither the refusals nor the retries closed the connection.
    EXPECT_TRUE(connection->isOpened());
}

TEST_P(DownstreamVideoConnectionTest, AResetConnectionIsReportedOnceAfterTheSocketIsClosed) {
    ConsoleCapture console;
    test::IndicatorLog indicator;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    // The server resets the socket after the answer instead of closing it normally.
    stream.resetAtEnd = true;
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return recorder->count("failed") > 0; })) << testing::PrintToString(recorder->calls);
    test::settle();
    // The reset may take the frame with it; whatever came before, the failure is reported once.
    EXPECT_EQ(recorder->calls.back(), socketFailure(URLError::networkConnectionLost));
    // Reported once and with no finished: a reset is a failure, not an end.
    EXPECT_EQ(recorder->count("failed"), 1u);
    EXPECT_EQ(recorder->count("finished"), 0u);
    // The connection was already closed when the failure was reported.
    EXPECT_EQ(recorder->openedWhenFailed, std::vector<bool>{false});
    EXPECT_FALSE(connection->isOpened());
    // The indicator shown at open is hidden again.
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));
    EXPECT_TRUE(console.contains("Stream error in input stream: ")) << testing::PrintToString(console.lines());
}

TEST_P(DownstreamVideoConnectionTest, AHeaderThatNeverEndsIsAStreamError) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    // A status line of 13 + 70 × 1024 = 71693 characters. It yields badServerResponse and no
    // response call.
    stream.statusLine = "HTTP/1.0 200 " + std::string(70 * 1024, 'x');
    runPush(stream);
    test::settle();
    EXPECT_EQ(recorder->calls, std::vector<std::string>{socketFailure(URLError::badServerResponse)});
    EXPECT_EQ(recorder->openedWhenFailed, std::vector<bool>{false});
    EXPECT_TRUE(console.contains("Stream error in input stream: Answer header too long"));
}

TEST_P(DownstreamVideoConnectionTest, AVideoIDThatIsNoGUIDIsNeverWrittenIntoARequest) {
    // An ID carrying CR LF and a second request line, a text that is no GUID, and an empty string.
    // Each is refused before anything is sent.
    for (const std::string& videoID : {kTestVideoID + "/ HTTP/1.0\r\nX-Injected: yes\r\n\r\nGET /QuorvelMobile/Video/" +
                                          kTestVideoID,
                                      std::string("not-a-guid"), std::string()}) {
        SCOPED_TRACE(testing::PrintToString(videoID));
        ConsoleCapture console;
        make(Method::QVSDKVideoConnectionMethodPush, false, videoID)->open();
        ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
        EXPECT_TRUE(console.contains("Stream error in output stream: The video ID is not a GUID; no request was sent"));
        test::settle();
        // Neither the server as a whole nor its video side saw any request.
        EXPECT_TRUE(server->requests().empty());
        EXPECT_TRUE(videoServer->videoRequests().empty());
    }
}

TEST_P(DownstreamVideoConnectionTest, CloseThenOpenResumesAStreamOutsideOrInsideACallback) {
    struct Case {
        const char* name;
        bool pull;
        /// Close and open inside the callback of this frame of the first answer; 0: outside any
        /// callback, once three frames have come.
        std::size_t insideFrame;
    };
    const Case cases[] = {
        {"push, outside", false, 0},
        {"push, inside a frame callback", false, 2},
        {"pull, outside", true, 0},
        {"pull, inside a frame callback", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *recorder = VideoRecorder();
        VideoServer::Stream stream;
        stream.pull = c.pull;
        stream.frames = {jpegFrame(1), jpegFrame(2), jpegFrame(3)};
        if (!c.pull) {
            // The push answer stays open after its frames, as a live stream does.
            stream.stallAfter = VideoServer::answerBytes(stream, 0).size();
        }
        videoServer->addStream(kTestVideoID, stream);
        const std::size_t requestsBefore = videoServer->videoRequests().size();
        make(c.pull ? Method::QVSDKVideoConnectionMethodPull : Method::QVSDKVideoConnectionMethodPush)->open();
        bool resumed = false;
        if (c.insideFrame > 0) {
            recorder->onFrame = [&] {
                // Closes and opens inside the second frame's callback, once only.
                if (!resumed && recorder->frames.size() == c.insideFrame) {
                    resumed = true;
                    connection->close();
                    connection->open();
                }
            };
        } else {
            // Outside any callback: after three frames, close, check that nothing arrives while
            // closed, then open again.
            ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= 3; }));
            connection->close();
            test::settle();
            EXPECT_FALSE(connection->isOpened());
            const std::size_t framesWhileClosed = recorder->frames.size();
            const std::size_t requestsWhileClosed = videoServer->videoRequests().size();
            connection->open();
            EXPECT_TRUE(connection->isOpened());
            ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= framesWhileClosed + 3; }))
                << testing::PrintToString(recorder->calls);
            EXPECT_GT(videoServer->videoRequests().size(), requestsWhileClosed) << "a new request after open";
        }
        // Three frames after the resumption: a push stream closed inside its second frame's callback
        // has brought two before.
        const std::size_t wanted = !c.pull && c.insideFrame > 0 ? 5 : 6;
        ASSERT_TRUE(waitUntil([&] { return recorder->frames.size() >= wanted; }))
            << testing::PrintToString(recorder->calls);
        EXPECT_EQ(recorder->count("failed"), 0u) << testing::PrintToString(recorder->calls);
        if (!c.pull) {
            // A push stream starts again with its answer; nothing more of the closed socket shows.
            const std::vector<std::string> expected =
                c.insideFrame > 0 ? joined({{ok()}, frameCalls(1, 2), {ok()}, frameCalls(1, 3)})
                                  : joined({{ok()}, frameCalls(1, 3), {ok()}, frameCalls(1, 3)});
            EXPECT_EQ(recorder->calls, expected);
            // Two requests: the first answer and the one after open.
            EXPECT_EQ(videoServer->videoRequests().size(), requestsBefore + 2);
        }
        connection->close();
        // After the final close, no socket remains on the server.
        EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    }
}

TEST_P(DownstreamVideoConnectionTest, OpenAfterARefusalTheEndOfAPushStreamOrAnEarlyCloseConnectsAgain) {
    struct Case {
        const char* name;
        VideoServer::Stream stream;
        /// Before the first open.
        bool closeFirst;
        /// Waited for after each open.
        std::string lastCall;
    };
    VideoServer::Stream refused;
    refused.statusLine = "HTTP/1.0 503 Service Unavailable";
    VideoServer::Stream ending;
    ending.frames = {jpegFrame(1)};
    const Case cases[] = {
        {"refused", refused, false, "failed:Quorvel/-7/HTTP/1.0 503 Service Unavailable"},
        {"push stream that ended", ending, false, "finished"},
        {"closed before it was ever opened", ending, true, "finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *recorder = VideoRecorder();
        videoServer->addStream(kTestVideoID, c.stream);
        const std::size_t requestsBefore = videoServer->videoRequests().size();
        make();
        // Closing a connection that was never opened must not stop a later open.
        if (c.closeFirst) {
            connection->close();
        }
        connection->open();
        // After the first last call, a second open must send a new request and reach the same last
        // call again, for two requests in all.
        ASSERT_TRUE(waitUntil([&] { return recorder->count(c.lastCall) == 1; })) << testing::PrintToString(recorder->calls);
        connection->open();
        ASSERT_TRUE(waitUntil([&] { return recorder->count(c.lastCall) == 2; })) << testing::PrintToString(recorder->calls);
        EXPECT_EQ(videoServer->videoRequests().size(), requestsBefore + 2);
        connection->close();
    }
}

TEST_P(DownstreamVideoConnectionTest, TheDesiredFrameRateIsAskedOfTheControlConnectionForThisStream) {
    make();
    control->setAuthenticationComplete(true);  // the user's go-ahead for a secure server's commands
    std::vector<std::string> outcomes;
    // Sends a ChangeStream command through the control connection, carrying this stream's video ID
    // and the rate. Only one of the two callbacks runs.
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
    // The rate change uses only the command channel; the video side sees nothing.
    EXPECT_TRUE(videoServer->videoRequests().empty());
}

TEST_P(DownstreamVideoConnectionTest, ServerThatCannotBeReachedIsAStreamError) {
    ConsoleCapture console;
    test::IndicatorLog indicator;
    // Stopped before open, so the connection attempt itself fails.
    server->stop();
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    test::settle();
    // cannotConnectToHost, reported once and with no response call.
    EXPECT_EQ(recorder->calls, std::vector<std::string>{socketFailure(URLError::cannotConnectToHost)});
    EXPECT_EQ(recorder->openedWhenFailed, std::vector<bool>{false});
    EXPECT_TRUE(console.contains("Stream error in input stream: ")) << testing::PrintToString(console.lines());
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));
}

/// TLS only: a server whose certificate does not validate.
class UntrustedVideoServerTest : public DownstreamVideoConnectionTest {
protected:
    // Starts the server with a newly generated certificate instead of the shared one this program
    // trusts.
    void SetUp() override { startServer(test::TestCertificate::generate()); }
};

// Only the TLS parameter, since the certificate matters only there.
INSTANTIATE_TEST_SUITE_P(OverTls, UntrustedVideoServerTest, ::testing::Values(true),
                         [](const auto&) { return "Tls"; });

TEST_P(UntrustedVideoServerTest, IsRefusedAsAStreamError) {
    ConsoleCapture console;
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);
    make()->open();
    ASSERT_TRUE(waitUntil([&] { return !connection->isOpened(); }));
    test::settle();
    // The untrusted certificate fails the connection before any request reaches the video side.
    EXPECT_EQ(recorder->calls, std::vector<std::string>{socketFailure(URLError::serverCertificateUntrusted)});
    EXPECT_TRUE(videoServer->videoRequests().empty());
    EXPECT_TRUE(console.contains("Stream error in input stream: ")) << testing::PrintToString(console.lines());
}

TEST_P(UntrustedVideoServerTest, IsAcceptedOnceTheUserApprovedItsCertificateOnTheControlConnection) {
    auto delegate = test::RecordingDelegate::create();
    control->addDelegate(delegate);
    // A command meets the certificate first: refused and put to the user, who approves it.
    control->getAllViewsAndCameras({}, {});
    ASSERT_TRUE(waitUntil([&] { return !delegate->challenges.empty(); }));
    // Approves the challenged certificate, which the video connection then also accepts.
    control->setAuthenticationComplete(true);

    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    runPush(stream);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{ok(), "frame:1", "finished"}));
    // Stops the control connection's sessions before the fixture is torn down.
    control->stopAllSessions();
}

TEST(DownstreamVideoConnectionFromURLTest, SpeaksPlainTcpWithoutAControlConnection) {
    // No next handler and no control connection: this connection is made from a URL alone.
    auto videoServer = std::make_shared<VideoServer>();
    SimulatedServer server;
    server.setHandler(videoServer);
    server.start();
    VideoServer::Stream stream;
    stream.frames = {jpegFrame(1)};
    videoServer->addStream(kTestVideoID, stream);

    auto recorder = std::make_shared<VideoRecorder>();
    // A mixed-case host; the port comes from the URL.
    auto url = URL::fromString("http://LocalHost:" + std::to_string(server.port()) + "/anything");
    ASSERT_TRUE(url);
    auto connection = QVSDKDownstreamVideoConnection::create(
        *url, kCameraID, kTestVideoID, Method::QVSDKVideoConnectionMethodPush,
        QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalPlayback, Size{1, 2}, false);
    // Address, port, camera, signal and size come from the URL and the create() arguments, and
    // there is no meta connection.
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
