// Stream requests against the session server: the command sent, the video connection made from the
// reply, and closing, cancelling and purging.

#include "connection/SessionFixture.h"

#include "qvsdk/platform/detail/NumberText.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoCommandError.h"

#include "support/IndicatorLog.h"

namespace qvsdk::test {
namespace {

using Parameters = std::map<std::string, std::string>;
using Method = QVSDKVideoConnectionMethod;
using Signal = QVSDKVideoConnectionSignal;
using Changes = std::map<std::string, std::optional<std::string>>;

constexpr Method kPush = Method::QVSDKVideoConnectionMethodPush;
constexpr Method kPull = Method::QVSDKVideoConnectionMethodPull;
constexpr Signal kLive = Signal::QVSDKVideoConnectionSignalLive;
constexpr Signal kPlayback = Signal::QVSDKVideoConnectionSignalPlayback;
constexpr Signal kUpload = Signal::QVSDKVideoConnectionSignalUpload;

// Negative offsets give times before the epoch, as the playback case uses.
std::chrono::system_clock::time_point sinceEpoch(std::chrono::microseconds offset) {
    return std::chrono::system_clock::time_point(offset);
}

/// The stream request the tests send unless they change it: a fixed time, so that what is sent is known.
struct StreamArguments : QVSDKStreamRequest {
    // The time of 250'000 µs is sent as Time "250". The size 320x240 and compression 50 differ
    // from the library defaults of 640x480 and 70 that the first case shows. resizeSupported=false
    // sends ResizeAvailable "No".
    StreamArguments()
        : QVSDKStreamRequest{.cameraID = "camera-2",
                             .size = {320, 240},
                             .compressionLevel = 50,
                             .resizeSupported = false,
                             .time = sinceEpoch(std::chrono::microseconds(250'000))} {}
};

/// The default arguments for a pull stream, and for an upload.
StreamArguments pullStream() {
    // These are the defaults with only the method or the signal changed, so each test knows
    // exactly what is sent.
    StreamArguments arguments;
    arguments.method = kPull;
    return arguments;
}
StreamArguments uploadStream() {
    StreamArguments arguments;
    arguments.signal = kUpload;
    return arguments;
}

/// What the handlers of one stream request received.
struct StreamOutcome {
    // Whichever handler runs sets this, and requested() waits on it.
    bool finished = false;
    std::shared_ptr<QVSDKResponse> response;
    std::shared_ptr<QVSDKVideoConnection> videoConnection;
    // Only the failure handler sets this.
    std::optional<QVSDKError> error;
    /// Whether `videoConnections` held the new connection while the success handler ran.
    std::optional<bool> inSetDuringHandler;
};

class StreamRequestsTest : public SessionFixture {
protected:
    /// Sends the request with handlers that record into a new outcome.
    std::shared_ptr<StreamOutcome> request(const QVSDKStreamRequest& a) {
        // The handlers hold the outcome and the connection weakly, so a pending request keeps
        // neither of them alive. The recorder logs each call either way.
        auto outcome = std::make_shared<StreamOutcome>();
        std::weak_ptr<QVSDKConnection> weakConnection = connection;
        connection->requestStream(
            a,
            [outcome = std::weak_ptr(outcome), weakConnection, recorder = recorder](
                const std::shared_ptr<QVSDKResponse>& response,
                const std::shared_ptr<QVSDKVideoConnection>& videoConnection) {
                // The call is logged before the weak check, so it shows in the recorder even when
                // the outcome is gone.
                recorder->calls.emplace_back("success");
                if (const auto kept = outcome.lock()) {
                    kept->finished = true;
                    kept->response = response;
                    kept->videoConnection = videoConnection;
                    if (const auto control = weakConnection.lock()) {
                        // Set membership is read from inside the handler;
                        // TheReplyMakesAReceivingConnection expects true.
                        kept->inSetDuringHandler = control->videoConnections().count(videoConnection) != 0;
                    }
                }
            },
            [outcome = std::weak_ptr(outcome), recorder = recorder](const QVSDKError& error) {
                // Failures are recorded as "failure:domain/code", the form the tests compare
                // against Calls.
                recorder->calls.push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
                if (const auto kept = outcome.lock()) {
                    kept->finished = true;
                    kept->error = error;
                }
            });
        return outcome;
    }

    /// Requests a stream and waits for its outcome.
    std::shared_ptr<StreamOutcome> requested(const QVSDKStreamRequest& a) {
        auto outcome = request(a);
        EXPECT_TRUE(waitUntil([&] { return outcome->finished; })) << "no handler ran";
        return outcome;
    }

    /// A stream that the server opened, as the library made it.
    std::shared_ptr<QVSDKVideoConnection> opened(const QVSDKStreamRequest& a) {
        const auto outcome = requested(a);
        EXPECT_NE(outcome->videoConnection, nullptr)
            << (outcome->error ? outcome->error->debugDescription() : std::string("no connection"));
        // Clearing the recorder here means later expectations see only the calls made after the
        // stream exists.
        recorder->clear();
        return outcome->videoConnection;
    }
};
INSTANTIATE_TEST_SUITE_P(Transport, StreamRequestsTest, ::testing::Values(false, true), transportName);

TEST_P(StreamRequestsTest, SendsTheReceivingOrTheUploadForm) {
    struct Case {
        std::string label;
        QVSDKStreamRequest arguments;
        Parameters parameters;
    };
    StreamArguments halves;
    // Sizes are rounded half away from zero: 320.5 is sent as 321 and 240.4 as 240.
    halves.size = {320.5, 240.4};
    halves.userInitiatedDownsampling = true;
    halves.resizeSupported = true;
    StreamArguments playbackPull;
    // By the same rounding, -0.5 is sent as -1.
    playbackPull.size = {-0.5, 0};
    playbackPull.method = kPull;
    playbackPull.signal = kPlayback;
    playbackPull.fps = -1;
    playbackPull.compressionLevel = 0;
    playbackPull.keyFramesOnly = true;
    playbackPull.usesTranscoding = true;
    // Time is milliseconds rounded down: -1'500 µs sends "-2", and 2'500 µs below sends "2".
    playbackPull.time = sinceEpoch(std::chrono::microseconds(-1'500));
    StreamArguments otherNumbers;
    // These values are outside the named enumerators. Method 2 is sent as Push and signal 3 as
    // Playback.
    otherNumbers.method = static_cast<Method>(2);
    otherNumbers.signal = static_cast<Signal>(3);
    otherNumbers.time = sinceEpoch(std::chrono::microseconds(2'500));
    // The upload case starts from the playback-pull settings and a camera id, to show that the
    // upload form sends none of them.
    StreamArguments upload = playbackPull;
    upload.signal = kUpload;
    upload.cameraID = "not-sent";

    // Builds the full expected map from the StreamArguments defaults, with a case's own entries
    // replacing the matching keys.
    const auto receiving = [](Parameters own) {
        Parameters all{{"CameraId", "camera-2"},     {"DestWidth", "320"},     {"DestHeight", "240"},
                       {"Fps", "10"},                {"ComprLevel", "50"},     {"UserInitiatedDownsampling", "No"},
                       {"SignalType", "Live"},       {"MethodType", "Push"},   {"KeyFramesOnly", "No"},
                       {"Time", "250"},              {"StreamType", "Segmented"},
                       {"ResizeAvailable", "No"},    {"ProcessingMessage", "No"}};
        for (auto& [key, value] : own) {
            all[key] = value;
        }
        return all;
    };
    // The first case sets only cameraID and time, so the library defaults show. Fps "10" is the
    // request default in every case except playback pull.
    const Case cases[] = {
        {"the defaults",
         {.cameraID = "camera-2", .time = StreamArguments().time},
         receiving({{"DestWidth", "640"}, {"DestHeight", "480"}, {"ComprLevel", "70"}, {"ResizeAvailable", "Yes"}})},
        {"halves of the size", halves,
         receiving({{"DestWidth", "321"},
                    {"DestHeight", "240"},
                    {"UserInitiatedDownsampling", "Yes"},
                    {"ResizeAvailable", "Yes"}})},
        {"playback pull", playbackPull,
         receiving({{"DestWidth", "-1"},
                    {"DestHeight", "0"},
                    {"Fps", "-1"},
                    {"ComprLevel", "0"},
                    {"SignalType", "Playback"},
                    {"MethodType", "Pull"},
                    {"KeyFramesOnly", "Yes"},
                    {"Time", "-2"},
                    {"StreamType", "Transcoded"}})},
        {"signal 3, method 2", otherNumbers,
         receiving({{"SignalType", "Playback"}, {"MethodType", "Push"}, {"Time", "2"}})},
        {"upload", upload, {{"SignalType", "Upload"}, {"Bookmark", ""}, {"ProcessingMessage", "No"}}},
    };
    connectAndLogIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture logged;
        // Each case makes one request against the same logged-in session; the last command the
        // server received is that request.
        const auto outcome = requested(c.arguments);

        ASSERT_NE(outcome->videoConnection, nullptr);
        EXPECT_EQ(parameterMap(session->commands().back()), c.parameters);
        // Exactly one line from the video source file is logged per request, at Info level, naming
        // the camera and fps. The upload case logs "not-sent" even though that id is not a
        // parameter.
        const auto lines = logged.linesContaining("[QVSDKConnection+Video.cpp:");
        ASSERT_EQ(lines.size(), 1u) << logged.text();
        EXPECT_TRUE(lines[0].ends_with("> [\"Request stream for camera with id:" + c.arguments.cameraID +
                                       " with fps: " + std::to_string(c.arguments.fps) + "\"]"))
            << lines[0];
        EXPECT_NE(lines[0].find("[Info] "), std::string::npos);
    }
}

TEST_P(StreamRequestsTest, WithoutATimeSendsTheCurrentTime) {
    connectAndLogIn();
    StreamArguments now;
    now.time = std::nullopt;
    // The sent Time must fall between clock readings taken before and after the request, with one
    // millisecond of slack above.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    requested(now);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto sent = parseInt64(session->commands().back().parameter("Time").value_or(""));
    ASSERT_TRUE(sent.has_value());
    EXPECT_GE(*sent, before);
    EXPECT_LE(*sent, after + 1);
}

TEST_P(StreamRequestsTest, TheReplyMakesAReceivingConnection) {
    connectAndLogIn();
    StreamArguments pull = pullStream();
    pull.signal = kPlayback;
    // The source size comes from the reply, so sourceSize is 1280x720 whatever size was requested.
    session->setSourceSize(1280, 720);
    const auto outcome = requested(pull);

    const auto video = std::dynamic_pointer_cast<QVSDKDownstreamVideoConnection>(outcome->videoConnection);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->videoID(), session->streams().back().videoId);
    EXPECT_EQ(video->cameraID(), "camera-2");
    EXPECT_EQ(video->method(), kPull);
    EXPECT_EQ(video->signal(), kPlayback);
    EXPECT_EQ(video->sourceSize(), (Size{1280, 720}));
    EXPECT_EQ(video->metaConnection(), connection);
    // The response is that of the RequestStream command.
    EXPECT_EQ(outcome->response->request()->commandName(), "RequestStream");
    // camera-2 has PTZ; the server's defaults for the rest.
    EXPECT_TRUE(video->supportsLive());
    EXPECT_TRUE(video->supportsPlayback());
    EXPECT_TRUE(video->supportsPTZ());
    EXPECT_TRUE(video->supportsPTZPresets());
    EXPECT_TRUE(video->supportsSequences());
    EXPECT_TRUE(video->supportsAviExports());
    EXPECT_TRUE(video->supportsJpegExports());
    EXPECT_FALSE(video->originalSizeRequested());

    // The connection is in the set by the time the handler runs.
    EXPECT_EQ(outcome->inSetDuringHandler, true);
    EXPECT_EQ(connection->videoConnections(), QVSDKConnection::VideoConnectionSet{video});
    EXPECT_EQ(recorder->calls, Calls{"success"});
}

// Live, Playback, PTZ and Preset are true only on the exact word "Yes"; "yes", "YES" and "Yes "
// all give false. Sequences, ExportAvi, ExportJpeg and OriginalSize are true when absent but false
// for any word other than "Yes", as "1", "" and "true" show.
TEST_P(StreamRequestsTest, CapabilityFlagsAreYesExactlyAndOptionalOnesDefaultToTrue) {
    using Flags = std::array<bool, 8>;
    const auto flagsOf = [](const QVSDKDownstreamVideoConnection& v) {
        return Flags{v.supportsLive(),        v.supportsPlayback(),   v.supportsPTZ(),
                     v.supportsPTZPresets(),  v.supportsSequences(),  v.supportsAviExports(),
                     v.supportsJpegExports(), v.originalSizeRequested()};
    };
    const struct {
        const char* label;
        Changes changes;
        Flags flags;
    } cases[] = {
        {"optional ones absent",
         {{"Live", "No"}, {"Playback", "yes"}, {"PTZ", "YES"}, {"Preset", "Yes "},
          {"Sequences", std::nullopt}, {"ExportAvi", std::nullopt}, {"ExportJpeg", std::nullopt},
          {"OriginalSize", std::nullopt}},
         {false, false, false, false, true, true, true, true}},
        {"every one No",
         {{"Live", "No"}, {"Playback", "No"}, {"PTZ", "No"}, {"Preset", "No"}, {"Sequences", "No"},
          {"ExportAvi", "No"}, {"ExportJpeg", "No"}, {"OriginalSize", "No"}},
         {false, false, false, false, false, false, false, false}},
        {"every one Yes",
         {{"Live", "Yes"}, {"Playback", "Yes"}, {"PTZ", "Yes"}, {"Preset", "Yes"}, {"Sequences", "Yes"},
          {"ExportAvi", "Yes"}, {"ExportJpeg", "Yes"}, {"OriginalSize", "Yes"}},
         {true, true, true, true, true, true, true, true}},
        {"other words", {{"Sequences", "1"}, {"ExportAvi", ""}, {"OriginalSize", "true"}},
         {true, true, true, true, false, false, true, false}},
    };
    connectAndLogIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        session->setStreamReplyChanges(c.changes);
        const auto video = std::dynamic_pointer_cast<QVSDKDownstreamVideoConnection>(opened(StreamArguments{}));
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(flagsOf(*video), c.flags);
    }
}

TEST_P(StreamRequestsTest, TheReplyMakesAnUploadConnection) {
    const struct {
        std::optional<std::string> location;
        bool supported;
    } cases[] = {{"Yes", true}, {"yes", false}, {"No", false}, {"", false}};
    connectAndLogIn();
    const StreamArguments upload = uploadStream();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location.value_or("(none)"));
        session->setStreamReplyChanges({{"VideoPushLocation", c.location}});
        const auto video = std::dynamic_pointer_cast<QVSDKUpstreamVideoConnection>(opened(upload));
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->locationSupportedByServer(), c.supported);
        EXPECT_EQ(video->videoID(), session->streams().back().videoId);
        // The upload connection reports pull, although uploadStream keeps the default push method.
        EXPECT_EQ(video->method(), kPull);
        EXPECT_EQ(connection->videoConnections().count(video), 1u);
    }
}

// A missing VideoId is not an error: the connection is made with an empty id and still joins the
// set. A malformed id, by contrast, fails in the next test.
TEST_P(StreamRequestsTest, AReplyWithoutVideoIdGivesAConnectionWithoutOne) {
    connectAndLogIn();
    session->setStreamReplyChanges({{"VideoId", std::nullopt}});
    const StreamArguments upload = uploadStream();
    for (const auto& arguments : {StreamArguments{}, upload}) {
        const auto video = opened(arguments);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->videoID(), "");
        EXPECT_EQ(connection->videoConnections().count(video), 1u);
    }
}

// Each case removes or spoils entries in the reply. The error must name every offending key, as
// Live and Preset together show, and the set must stay empty.
TEST_P(StreamRequestsTest, AReplyLackingWhatTheConnectionNeedsFailsAndMakesNone) {
    const StreamArguments upload = uploadStream();
    const struct {
        const char* label;
        StreamArguments arguments;
        Changes changes;
        /// Texts the error's description must hold.
        std::vector<std::string> named;
    } cases[] = {
        {"no source width", {}, {{"SrcWidth", std::nullopt}}, {"\"SrcWidth\""}},
        {"source height not decimal", {}, {{"SrcHeight", "480px"}}, {"\"SrcHeight\" (not a decimal integer)"}},
        {"source width with a point", {}, {{"SrcWidth", "640.0"}}, {"\"SrcWidth\" (not a decimal integer)"}},
        {"no stream type", {}, {{"StreamType", std::nullopt}}, {"\"StreamType\""}},
        {"no live and no preset",
         {},
         {{"Live", std::nullopt}, {"Preset", std::nullopt}},
         {"\"Live\"", "\"Preset\""}},
        {"no playback", {}, {{"Playback", std::nullopt}}, {"\"Playback\""}},
        {"no PTZ", {}, {{"PTZ", std::nullopt}}, {"\"PTZ\""}},
        {"upload without location word", upload, {{"VideoPushLocation", std::nullopt}}, {"\"VideoPushLocation\""}},
        // The video ID goes into the video request's first line: one that could add lines is refused.
        {"video ID with a line end and a header line",
         {},
         {{"VideoId", "00112233-4455-6677-8899-AABBCCDDEEFF\r\nX-Injected: yes"}},
         {"\"VideoId\" that is not a GUID"}},
        {"video ID that is no GUID", {}, {{"VideoId", "stream-1"}}, {"\"VideoId\" that is not a GUID"}},
        {"upload with a video ID in braces",
         upload,
         {{"VideoId", "{00112233-4455-6677-8899-AABBCCDDEEFF}"}},
         {"\"VideoId\" that is not a GUID"}},
    };
    connectAndLogIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        session->setStreamReplyChanges(c.changes);
        recorder->clear();
        const auto outcome = requested(c.arguments);

        ASSERT_TRUE(outcome->error.has_value());
        EXPECT_EQ(outcome->error->domain(), QVSDKVideoCommandErrorDomain);
        // incompleteStreamReply has code 1, which matches the recorded failure string below.
        EXPECT_EQ(outcome->error->code(), static_cast<std::int64_t>(QVSDKVideoCommandError::incompleteStreamReply));
        const std::string description = outcome->error->localizedDescription().value_or("");
        for (const auto& name : c.named) {
            EXPECT_NE(description.find(name), std::string::npos) << description;
        }
        EXPECT_EQ(recorder->calls, Calls{"failure:QVSDKVideoCommandErrorDomain/1"});
        EXPECT_TRUE(connection->videoConnections().empty());
    }

    // A reply with no output parameters at all.
    session->overrideNext("RequestStream",
                          ScriptedReply::ok("<Communication><Command><Type>Response</Type><Name>RequestStream</Name>"
                                            "<Result>OK</Result></Command></Communication>\r\n\r\n"));
    // A reply with no output parameters fails with a description of its own, and still no
    // connection is kept.
    const auto bare = requested(StreamArguments{});
    ASSERT_TRUE(bare->error.has_value());
    EXPECT_EQ(bare->error->localizedDescription(), "The RequestStream reply has no output parameters");
    EXPECT_TRUE(connection->videoConnections().empty());
}

TEST_P(StreamRequestsTest, AFailedExchangeMakesNoConnection) {
    connectAndLogIn();
    StreamArguments unknownCamera;
    unknownCamera.cameraID = "camera-9";
    // The session server does not know camera-9 and answers with response-error code 3, so only
    // the failure handler runs.
    const auto outcome = requested(unknownCamera);
    EXPECT_EQ(recorder->calls, Calls{"failure:QVSDKResponseErrorDomain/3"});
    EXPECT_EQ(outcome->videoConnection, nullptr);
    EXPECT_TRUE(connection->videoConnections().empty());
}

TEST_P(StreamRequestsTest, AnEmptySuccessHandlerStillKeepsTheConnection) {
    connectAndLogIn();
    const auto pendingBefore = connection->requests().size();
    // Even with no handlers at all, the reply's connection goes into the set and the request
    // leaves the pending list.
    connection->requestStream({.cameraID = "camera-1"}, nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return connection->videoConnections().size() == 1; }));
    EXPECT_EQ(connection->requests().size(), pendingBefore);
}

TEST_P(StreamRequestsTest, ClosingAStreamInsideItsSuccessHandlerTakesItOutOfTheSet) {
    connectAndLogIn();
    // A push stream leaves the set at once, a pull stream once "CloseStream" succeeded.
    for (const auto& arguments : {StreamArguments{}, pullStream()}) {
        SCOPED_TRACE(arguments.method == kPull ? "pull" : "push");
        auto closed = std::make_shared<Outcome>();
        bool handled = false;
        connection->requestStream(
            arguments,
            [&, weak = std::weak_ptr(connection), onClosed = succeeded(closed)](
                const std::shared_ptr<QVSDKResponse>&, const std::shared_ptr<QVSDKVideoConnection>& video) {
                handled = true;
                // Closing inside the success handler works because the connection is already in
                // the set by then.
                weak.lock()->closeVideoConnection(video, onClosed, nullptr);
            },
            nullptr);
        ASSERT_TRUE(waitUntil([&] { return handled; }));
        // Only the pull stream sends CloseStream, so only its success handler is awaited before
        // checking the set.
        if (arguments.method == kPull) {
            await(closed);
        }
        EXPECT_TRUE(connection->videoConnections().empty());
    }
}

TEST_P(StreamRequestsTest, ClosingAPushStreamOrWhileNotLoggedInSendsNothing) {
    connectAndLogIn();
    const StreamArguments pull = pullStream();
    const StreamArguments upload = uploadStream();
    const auto push = opened(StreamArguments{});
    const auto pulled = opened(pull);
    const auto uploading = opened(upload);
    const auto commandsBefore = session->commands().size();

    connection->closeVideoConnection(push, succeeded(std::make_shared<Outcome>()),
                                     failed(std::make_shared<Outcome>()));
    // A push close is local: the connection is marked closed and leaves the set at once.
    EXPECT_FALSE(push->isOpened());
    EXPECT_EQ(connection->videoConnections().count(push), 0u);

    // In the connectionLost state, pull and upload closes are also local and send no CloseStream.
    connection->setState(QVSDKConnectionState::connectionLost);
    for (const auto& video : {pulled, uploading}) {
        connection->closeVideoConnection(video, succeeded(std::make_shared<Outcome>()),
                                         failed(std::make_shared<Outcome>()));
        EXPECT_FALSE(video->isOpened());
        EXPECT_EQ(connection->videoConnections().count(video), 0u);
    }
    settle();
    // No handler ran for any of the three closes, so the recorder stays empty.
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(session->commands().size(), commandsBefore);
}

TEST_P(StreamRequestsTest, ClosingAPullOrUploadStreamSendsCloseStream) {
    connectAndLogIn();
    const StreamArguments pull = pullStream();
    const StreamArguments upload = uploadStream();
    for (const auto& arguments : {pull, upload}) {
        const auto video = opened(arguments);
        recorder->clear();
        auto outcome = std::make_shared<Outcome>();
        std::optional<bool> inSetDuringHandler;
        connection->closeVideoConnection(
            video,
            [&, handler = succeeded(outcome)](const std::shared_ptr<QVSDKResponse>& response) {
                inSetDuringHandler = connection->videoConnections().count(video) != 0;
                handler(response);
            },
            failed(outcome));
        EXPECT_FALSE(video->isOpened());
        // Right after the call the connection is closed but still in the set. It leaves before the
        // success handler runs, and the handler sees false.
        EXPECT_EQ(connection->videoConnections().count(video), 1u);
        await(outcome);

        EXPECT_EQ(recorder->calls, Calls{"success"});
        EXPECT_EQ(inSetDuringHandler, false);
        const auto sent = session->commands().back();
        EXPECT_EQ(sent.name, "CloseStream");
        EXPECT_EQ(parameterMap(sent), (Parameters{{"VideoId", video->videoID()}, {"ProcessingMessage", "No"}}));
        EXPECT_TRUE(session->stream(video->videoID())->closed);
    }
}

TEST_P(StreamRequestsTest, AFailedCloseStreamLeavesTheClosedConnectionInTheSet) {
    connectAndLogIn();
    const StreamArguments pull = pullStream();
    const auto video = opened(pull);
    // With CloseStream failing, the connection stays in the set although it is already marked
    // closed.
    session->failNext("CloseStream", SessionServer::unknownObject, "Unknown video id");
    auto outcome = std::make_shared<Outcome>();
    connection->closeVideoConnection(video, succeeded(outcome), failed(outcome));
    await(outcome);

    EXPECT_EQ(recorder->calls, Calls{"failure:QVSDKResponseErrorDomain/3"});
    EXPECT_EQ(connection->videoConnections().count(video), 1u);
    EXPECT_FALSE(video->isOpened());
}

TEST_P(StreamRequestsTest, ClosingAStreamWithoutVideoIdIsRefused) {
    connectAndLogIn();
    session->setStreamReplyChanges({{"VideoId", std::nullopt}});
    const StreamArguments pull = pullStream();
    const auto video = opened(pull);
    const auto commandsBefore = session->commands().size();
    std::optional<QVSDKError> failure;
    // The missing id is caught before anything is sent. The failure handler runs synchronously
    // with missingVideoID, and the closed connection stays in the set.
    connection->closeVideoConnection(video, nullptr, [&](const QVSDKError& error) { failure = error; });

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain(), QVSDKVideoCommandErrorDomain);
    EXPECT_EQ(failure->code(), static_cast<std::int64_t>(QVSDKVideoCommandError::missingVideoID));
    EXPECT_FALSE(video->isOpened());
    EXPECT_EQ(connection->videoConnections().count(video), 1u);
    settle();
    EXPECT_EQ(session->commands().size(), commandsBefore);
}

TEST_P(StreamRequestsTest, CancellingAPendingRequestEndsItInItsFailureHandler) {
    connectAndLogIn();
    // The server never answers, so the request stays pending until it is cancelled.
    session->overrideNext("RequestStream", ScriptedReply::neverAnswer());
    const auto pendingBefore = connection->requests();
    const auto outcome = request(StreamArguments{});
    std::shared_ptr<QVSDKRequest> pending;
    // The new request is found as the one missing from the snapshot taken before.
    for (const auto& r : connection->requests()) {
        if (pendingBefore.count(r) == 0) {
            pending = r;
        }
    }
    ASSERT_NE(pending, nullptr);
    ASSERT_TRUE(waitUntil([&] { return session->commandCount("RequestStream") == 1; }));

    IndicatorLog indicator;
    LogCapture logged;
    const auto timerBefore = connection->liveMessageTimer();
    // Cancelling removes the request from the pending set, emits indicator values and restarts the
    // keep-alive with a new timer object.
    connection->cancelRequestStream(pending);

    EXPECT_EQ(connection->requests().count(pending), 0u);
    EXPECT_FALSE(indicator.values.empty());
    EXPECT_TRUE(logged.contains("Did start live message"));
    EXPECT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_NE(connection->liveMessageTimer(), timerBefore);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->error.has_value());
    // The failure handler receives an empty error and no connection is kept.
    EXPECT_TRUE(outcome->error->isEmpty());
    EXPECT_EQ(outcome->videoConnection, nullptr);
    EXPECT_TRUE(connection->videoConnections().empty());
}

TEST_P(StreamRequestsTest, CancellingARequestThatIsNotPendingOnlyRestartsTheKeepAlive) {
    connectAndLogIn();
    const auto stranger = QVSDKRequest::create();
    const auto requestsBefore = connection->requests();
    IndicatorLog indicator;
    LogCapture logged;
    const auto timerBefore = connection->liveMessageTimer();

    // Unknown or null requests leave the pending set alone and show no indicator. Each call still
    // restarts the keep-alive, which is why two log lines appear.
    connection->cancelRequestStream(stranger);
    connection->cancelRequestStream(nullptr);

    EXPECT_EQ(connection->requests(), requestsBefore);
    EXPECT_TRUE(indicator.values.empty());
    EXPECT_EQ(logged.linesContaining("Did start live message").size(), 2u);
    EXPECT_NE(connection->liveMessageTimer(), timerBefore);
}

TEST_P(StreamRequestsTest, CancellingWithoutALoggedInSessionLeavesTheKeepAliveStopped) {
    // A keep-alive without a session would send live messages without a connection id, and the
    // refusal of one would bring a session back with the saved credentials.
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"never connected", [] {}},
        {"after Disconnect",
         [&] {
             connectAndLogIn();
             auto outcome = std::make_shared<Outcome>();
             connection->disconnect(succeeded(outcome), failed(outcome));
             await(outcome);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh connection; the assert checks that no keep-alive timer
        // exists before cancelling.
        useFreshConnection();
        c.prepare();
        ASSERT_EQ(connection->liveMessageTimer(), nullptr);
        LogCapture logged;

        connection->cancelRequestStream(QVSDKRequest::create());
        connection->cancelRequestStream(nullptr);

        EXPECT_EQ(connection->liveMessageTimer(), nullptr);
        EXPECT_FALSE(logged.contains("Did start live message"));
    }
}

TEST_P(StreamRequestsTest, PurgeEmptiesBothSetsAndClosesEveryConnection) {
    connectAndLogIn();
    const StreamArguments upload = uploadStream();
    const auto receiving = opened(StreamArguments{});
    const auto uploading = opened(upload);
    // Requests still on their way when the sets are emptied.
    auto late = std::make_shared<Outcome>();
    // An unrelated request is still pending when the purge runs.
    connection->getAlarmDataSettings(succeeded(late), failed(late));
    const auto lateStream = request(StreamArguments{});

    // The purge empties both the pending requests and the set, and closes both streams without
    // sending CloseStream.
    connection->purgeVideoConnections();

    EXPECT_TRUE(connection->requests().empty());
    EXPECT_TRUE(connection->videoConnections().empty());
    EXPECT_FALSE(receiving->isOpened());
    EXPECT_FALSE(uploading->isOpened());
    // The exchanges go on: their handlers still run, and the late stream joins the emptied set.
    await(late);
    EXPECT_TRUE(late->response);
    ASSERT_TRUE(waitUntil([&] { return lateStream->finished; }));
    ASSERT_NE(lateStream->videoConnection, nullptr);
    // The late stream's reply still arrives, and its connection becomes the only member of the
    // emptied set.
    EXPECT_EQ(connection->videoConnections(), QVSDKConnection::VideoConnectionSet{lateStream->videoConnection});
    EXPECT_EQ(session->commandCount("CloseStream"), 0u);
}

}  // namespace
}  // namespace qvsdk::test
