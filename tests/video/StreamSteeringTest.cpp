// Steering and pan-tilt-zoom commands against the session server: what each sends and logs, and how
// their outcomes reach the caller.

#include "connection/SessionFixture.h"

#include "qvsdk/video/QVSDKCameraPTZPreset.h"
#include "qvsdk/video/QVSDKVideoCommandError.h"

namespace qvsdk::test {
namespace {

using Parameters = std::map<std::string, std::string>;
using Handlers = std::pair<QVSDKSuccessHandler, QVSDKFailureHandler>;
using Steer = std::function<void(QVSDKConnection&, const std::string& videoId, QVSDKSuccessHandler,
                                 QVSDKFailureHandler)>;

// Treats the offset as time since the system clock's epoch, so a negative offset gives an instant
// before 1970; the seek cases use it to build exact sub-millisecond instants.
std::chrono::system_clock::time_point sinceEpoch(std::chrono::microseconds offset) {
    return std::chrono::system_clock::time_point(offset);
}

// Either field may be left empty: the refusal test builds a preset without a display name, and the
// description test builds one with neither field set.
std::shared_ptr<QVSDKCameraPTZPreset> preset(std::optional<std::string> identifier,
                                             std::optional<std::string> displayName) {
    auto made = QVSDKCameraPTZPreset::create();
    made->setIdentifier(std::move(identifier));
    made->setDisplayName(std::move(displayName));
    return made;
}

// One steering command per row: the label names the row in failure traces, and steer issues the
// command with the handlers it is given.
struct SteeringCase {
    std::string label;
    Steer steer;
    /// The command's own parameters (besides "VideoId" and "ProcessingMessage").
    Parameters parameters;
    /// The messages of the Info lines, in order; "V" stands for the video ID.
    std::vector<std::string> logged;
};

// Both parameterised tests rebuild this table; the handler-less test calls it a second time only
// to learn how many commands it sent.
std::vector<SteeringCase> steeringCases() {
    using Motion = QVSDKPTZMotion;
    // The factories copy their arguments into the returned lambdas, so each lambda stays valid
    // after the factory call ends.
    const auto move = [](Motion motion) {
        return [motion](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.moveCamera(v, motion, s, f); };
    };
    const auto speed = [](float value) {
        return [value](QVSDKConnection& c, const std::string& v, auto s, auto f) {
            c.changeStreamPlaySpeed(v, value, s, f);
        };
    };
    // Every seekTo row expects two Info lines, one from the time-based call and one for the
    // millisecond timestamp. The command sent always carries SeekType "Time", even when the row
    // passes "NextSeq".
    const auto seekTo = [](std::chrono::microseconds offset, std::string seekType) {
        return [offset, seekType](QVSDKConnection& c, const std::string& v, auto s, auto f) {
            c.seekToTime(v, sinceEpoch(offset), seekType, s, f);
        };
    };
    return {
        {"fps 25", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.changeStream(v, 25, s, f); },
         {{"Fps", "25"}},
         {"Change stream for video with id:V with fps: 25"}},
        {"fps 0", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.changeStream(v, 0, s, f); },
         {{"Fps", "0"}},
         {"Change stream for video with id:V with fps: 0"}},
        {"fps -1", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.changeStream(v, -1, s, f); },
         {{"Fps", "-1"}},
         {"Change stream for video with id:V with fps: -1"}},
        {"size and rectangle",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) {
             // The rectangle is an origin plus an extent. The sent right and bottom edges are
             // their sums rounded to a whole number: 10.5 + 100.4 = 110.9 gives "111", and 20 +
             // 50.5 = 70.5 gives "71".
             c.changeStream(v, Size{320, 240}, Rect{{10.5, 20}, {100.4, 50.5}}, s, f);
         },
         {{"DestWidth", "320.0"},
          {"DestHeight", "240.0"},
          {"SrcLeft", "10.5"},
          {"SrcTop", "20.0"},
          {"SrcRight", "111"},
          {"SrcBottom", "71"}},
         {"Change stream for video with id:V with width: 320.0 and height 240.0 and source rectangle :"
          "{{10.5, 20}, {100.4, 50.5}} "}},
        {"rectangle with negative edges and halves",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) {
             // A negative extent is added as it stands, and halves round away from zero: -3 + 0.5
             // = -2.5 gives "-3", and 7.25 - 9.75 = -2.5 also gives "-3". The destination size
             // keeps one decimal at least, but a tiny value such as 1e-05 prints in exponent form.
             c.changeStream(v, Size{0.5, 1e-5}, Rect{{-3, 7.25}, {0.5, -9.75}}, s, f);
         },
         {{"DestWidth", "0.5"},
          {"DestHeight", "1e-05"},
          {"SrcLeft", "-3.0"},
          {"SrcTop", "7.25"},
          {"SrcRight", "-3"},
          {"SrcBottom", "-3"}},
         {"Change stream for video with id:V with width: 0.5 and height 1e-05 and source rectangle :"
          "{{-3, 7.25}, {0.5, -9.75}} "}},
        {"speed 2", speed(2), {{"Speed", "2.0"}}, {"Change stream for video with id:V with playspeed: 2.0"}},
        {"speed -1", speed(-1), {{"Speed", "-1.0"}}, {"Change stream for video with id:V with playspeed: -1.0"}},
        {"speed 0.25", speed(0.25f), {{"Speed", "0.25"}}, {"Change stream for video with id:V with playspeed: 0.25"}},
        {"speed 1/3", speed(1.0f / 3), {{"Speed", "0.333333"}},
         {"Change stream for video with id:V with playspeed: 0.333333"}},
        {"previous sequence",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.previousSequence(v, s, f); },
         {{"SeekType", "PrevSeq"}},
         {"Previous sequence for video with id:V"}},
        {"next sequence", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.nextSequence(v, s, f); },
         {{"SeekType", "NextSeq"}},
         {"Next sequence for video with id:V"}},
        {"previous frame", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.previousFrame(v, s, f); },
         {{"SeekType", "PrevFrame"}},
         {"Previous frame for video with id:V"}},
        {"next frame", [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.nextFrame(v, s, f); },
         {{"SeekType", "NextFrame"}},
         {"Next frame for video with id:V"}},
        {"seek to time stamp 250",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) { c.seekToTimestamp(v, 250, "Time", s, f); },
         {{"SeekType", "Time"}, {"Time", "250"}},
         {"Seek to timestamp: 250 for video with id:V for seek type Time"}},
        {"seek to time stamp, own seek type",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) {
             // The millisecond timestamp and the caller's seek type are passed through unchanged,
             // even when the timestamp is negative.
             c.seekToTimestamp(v, -1700000000123, "Bookmark", s, f);
         },
         {{"SeekType", "Bookmark"}, {"Time", "-1700000000123"}},
         {"Seek to timestamp: -1700000000123 for video with id:V for seek type Bookmark"}},
        {"seek to 0.25 s after 1970", seekTo(std::chrono::microseconds(250'000), "NextSeq"),
         {{"SeekType", "Time"}, {"Time", "250"}},
         {"Seek to time: 1970-01-01 00:00:00 +0000 for video with id:V for seek type NextSeq",
          "Seek to timestamp: 250 for video with id:V for seek type Time"}},
        // Halves of a millisecond go to the even neighbour, before 1970 too.
        {"seek to 1.5 ms", seekTo(std::chrono::microseconds(1'500), "Time"),
         {{"SeekType", "Time"}, {"Time", "2"}},
         {"Seek to time: 1970-01-01 00:00:00 +0000 for video with id:V for seek type Time",
          "Seek to timestamp: 2 for video with id:V for seek type Time"}},
        {"seek to 2.5 ms", seekTo(std::chrono::microseconds(2'500), "Time"),
         {{"SeekType", "Time"}, {"Time", "2"}},
         {"Seek to time: 1970-01-01 00:00:00 +0000 for video with id:V for seek type Time",
          "Seek to timestamp: 2 for video with id:V for seek type Time"}},
        {"seek to -1.5 ms", seekTo(std::chrono::microseconds(-1'500), "Time"),
         {{"SeekType", "Time"}, {"Time", "-2"}},
         {"Seek to time: 1969-12-31 23:59:59 +0000 for video with id:V for seek type Time",
          "Seek to timestamp: -2 for video with id:V for seek type Time"}},
        {"move up", move(Motion::QVSDKPTZMotionUp), {{"PtzMove", "Up"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionUp"}},
        {"move down", move(Motion::QVSDKPTZMotionDown), {{"PtzMove", "Down"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionDown"}},
        {"move left", move(Motion::QVSDKPTZMotionLeft), {{"PtzMove", "Left"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionLeft"}},
        {"move right", move(Motion::QVSDKPTZMotionRight), {{"PtzMove", "Right"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionRight"}},
        {"zoom in", move(Motion::QVSDKPTZMotionZoomIn), {{"PtzMove", "ZoomIn"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionZoomIn"}},
        {"zoom out", move(Motion::QVSDKPTZMotionZoomOut), {{"PtzMove", "ZoomOut"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionZoomOut"}},
        {"home", move(Motion::QVSDKPTZMotionHome), {{"PtzMove", "Home"}},
         {"Move camera for video with id:V with ptz motion: QVSDKPTZMotionHome"}},
        {"preset name kept as written",
         [](QVSDKConnection& c, const std::string& v, auto s, auto f) {
             // Only the display name goes out as PtzPreset, with its leading, trailing and doubled
             // spaces kept. The identifier "7" appears neither in the parameters nor in the log
             // line.
             c.moveCamera(v, preset("7", " Door  West "), s, f);
         },
         {{"PtzPreset", " Door  West "}},
         {"Move camera for video with id:V with ptz preset:  Door  West "}},
    };
}

// Swaps the "V" after each ":V" for the real ID, so "id:V with" becomes "id:<videoId> with". Text
// such as "motion: Q" or "rectangle :{" has no "V" right after the colon and is left alone. The
// next search starts one character past the colon.
std::string replaced(std::string text, const std::string& videoId) {
    for (auto at = text.find(":V"); at != std::string::npos; at = text.find(":V", at + 1)) {
        text.replace(at + 1, 1, videoId);
    }
    return text;
}

// Runs once for each transport, as set by the instantiation below; connection, session and
// recorder come from SessionFixture.
class StreamSteeringTest : public SessionFixture {
protected:
    /// Has the server open a live stream of "camera-2" and returns its video ID.
    std::string openStream() {
        // A RequestStream command is built by hand here because the steering commands all need a
        // video ID that only the server hands out.
        auto outcome = std::make_shared<Outcome>();
        auto request = QVSDKRequest::create(connection);
        request->setCommandName("RequestStream");
        request->setParameters(QVSDKRequest::Parameters{
            {"CameraId", "camera-2"}, {"SignalType", "Live"}, {"MethodType", "Push"}});
        request->setSuccessHandler(succeeded(outcome));
        request->setFailureHandler(failed(outcome));
        request->execute();
        await(outcome);
        EXPECT_TRUE(outcome->response) << "RequestStream failed";
        // Clears the success recorded for RequestStream, so the tests' checks on recorder->calls
        // see only the steering outcomes.
        recorder->clear();
        // Gives an empty string when the request failed or the reply has no VideoId. The callers
        // assert on that, rather than steering a stream that does not exist.
        return outcome->response ? outcome->response->parameters().value_or(QVSDKResponse::Parameters{})["VideoId"]
                                 : std::string();
    }

    /// The messages of the Info lines this unit wrote.
    static std::vector<std::string> videoCommandLines(const LogCapture& logged) {
        // Only lines tagged with the video source file count. Each must be at Info level, and the
        // message is the text after the first " > ".
        std::vector<std::string> messages;
        for (const auto& line : logged.linesContaining("[QVSDKConnection+Video.cpp:")) {
            EXPECT_NE(line.find("[Info] "), std::string::npos) << line;
            messages.push_back(line.substr(line.find(" > ") + 3));
        }
        return messages;
    }
};
// The boolean picks the transport; transportName turns it into the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Transport, StreamSteeringTest, ::testing::Values(false, true), transportName);

// Each case gets a fresh recorder and LogCapture, so lines and calls from earlier cases cannot
// leak into this one.
TEST_P(StreamSteeringTest, EachCommandLogsSendsAndHandsBackTheReply) {
    connectAndLogIn();
    const std::string videoId = openStream();
    ASSERT_FALSE(videoId.empty());
    for (const auto& c : steeringCases()) {
        SCOPED_TRACE(c.label);
        recorder->clear();
        LogCapture logged;
        auto outcome = std::make_shared<Outcome>();
        // The request count is read before the call because the request must be registered by the
        // time the call returns, and removed once the reply arrives.
        const auto pendingBefore = connection->requests().size();

        c.steer(*connection, videoId, succeeded(outcome), failed(outcome));

        std::vector<std::string> expectedLines;
        for (const auto& message : c.logged) {
            // Each expected message becomes a one-element JSON array in compact form, e.g. ["Next
            // frame for video with id:abc"].
            expectedLines.push_back(nlohmann::json::array({replaced(message, videoId)}).dump(-1));
        }
        // The logger writes a list as ["a", "b"]; one text gives ["text"].
        EXPECT_EQ(videoCommandLines(logged), expectedLines) << logged.text();
        // Checked before awaiting: the command is already pending when the call returns.
        EXPECT_EQ(connection->requests().size(), pendingBefore + 1);
        await(outcome);

        EXPECT_EQ(recorder->calls, Calls{"success"});
        // Every steering command, whether it seeks, changes speed or moves the camera, goes out
        // under the one name "ChangeStream", on this connection's ID.
        const auto sent = session->commands().back();
        EXPECT_EQ(sent.name, "ChangeStream");
        EXPECT_EQ(sent.connectionId, connection->id());
        Parameters expected = c.parameters;
        expected.emplace("VideoId", videoId);
        // emplace does not overwrite, and no case sets VideoId or ProcessingMessage itself, so
        // these two complete each case's expected map.
        expected.emplace("ProcessingMessage", "No");
        EXPECT_EQ(parameterMap(sent), expected);
        EXPECT_EQ(connection->requests().size(), pendingBefore);
    }
}

// Covers two paths: a server refusal reaching the failure handler, and commands sent with both
// handlers null.
TEST_P(StreamSteeringTest, FailuresReachTheCallerAndMissingHandlersDropTheOutcome) {
    connectAndLogIn();
    // The server refuses a video ID it never gave out.
    auto unknown = std::make_shared<Outcome>();
    // An all-zero ID that openStream never returned; the server answers with code 3 in
    // QVSDKResponseErrorDomain.
    connection->nextFrame("00000000-0000-0000-0000-000000000000", succeeded(unknown), failed(unknown));
    await(unknown);
    EXPECT_EQ(recorder->calls, Calls{"failure:QVSDKResponseErrorDomain/3"});

    // Without handlers the command still goes out; its outcome reaches no one.
    const std::string videoId = openStream();
    const auto before = session->commandCount("ChangeStream");
    const auto pendingBefore = connection->requests().size();
    // No handlers are given, so there is nothing to await; completion is shown by the server's
    // ChangeStream count and by the pending requests draining.
    for (const auto& c : steeringCases()) {
        c.steer(*connection, videoId, nullptr, nullptr);
    }
    const auto count = steeringCases().size();
    ASSERT_TRUE(waitUntil([&] { return session->commandCount("ChangeStream") == before + count; }));
    ASSERT_TRUE(waitUntil([&] { return connection->requests().size() == pendingBefore; }));
    // Empty because none of these commands had a handler to call.
    EXPECT_TRUE(recorder->calls.empty());
}

// These refusals happen before anything is sent: the failure handler runs before moveCamera
// returns, so no await is needed.
TEST_P(StreamSteeringTest, MoveThatCannotBeSentIsRefusedAndNothingIsSent) {
    using Move = std::function<void(QVSDKConnection&, const std::string& videoId, QVSDKFailureHandler)>;
    struct Row {
        std::string name;
        Move move;
        QVSDKVideoCommandError code;
    };
    std::vector<Row> rows;
    // Both a preset without a display name and a null preset pointer are refused as
    // missingPresetName.
    for (const auto& [name, refused] : {std::pair{"preset without display name", preset("7", std::nullopt)},
                                        std::pair{"no preset", std::shared_ptr<QVSDKCameraPTZPreset>()}}) {
        rows.push_back({name,
                        [refused](QVSDKConnection& c, const std::string& v, auto f) {
                            c.moveCamera(v, refused, nullptr, f);
                        },
                        QVSDKVideoCommandError::missingPresetName});
    }
    // An enumeration holds any value of its type; only the seven moves have a word to send.
    for (const int value : {7, 8, -1, 1000}) {
        rows.push_back({"motion " + std::to_string(value),
                        [value](QVSDKConnection& c, const std::string& v, auto f) {
                            // The cast produces an enumeration value that has no named move, which
                            // the connection refuses as unknownPTZMotion.
                            c.moveCamera(v, static_cast<QVSDKPTZMotion>(value), nullptr, f);
                        },
                        QVSDKVideoCommandError::unknownPTZMotion});
    }
    connectAndLogIn();
    const std::string videoId = openStream();
    const auto pendingBefore = connection->requests().size();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture logged;
        std::optional<QVSDKError> failure;
        // The handler copies the error into a local optional, which the checks below read right
        // away.
        row.move(*connection, videoId, [&](const QVSDKError& error) { failure = error; });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->domain(), QVSDKVideoCommandErrorDomain);
        EXPECT_EQ(failure->code(), static_cast<std::int64_t>(row.code));
        EXPECT_TRUE(failure->localizedDescription().has_value());
        EXPECT_EQ(connection->requests().size(), pendingBefore) << "no command was made";
        // A refused move writes no Info line and registers no request.
        EXPECT_TRUE(videoCommandLines(logged).empty()) << logged.text();
        // Without a failure handler the refusal is silent.
        row.move(*connection, videoId, nullptr);
        EXPECT_EQ(connection->requests().size(), pendingBefore);
    }
    // No move in this test was sent; openStream's RequestStream is not counted under ChangeStream.
    EXPECT_EQ(session->commandCount("ChangeStream"), 0u);
}

// A connection fresh from create() has never connected. The command fails synchronously with
// domain "QVSDKRequestDefaultError", and no request is kept.
TEST(StreamSteeringWithoutAddressTest, CommandFailsBeforeItReturns) {
    const auto connection = QVSDKConnection::create();
    std::optional<QVSDKError> failure;
    connection->changeStreamPlaySpeed("video", 1, nullptr, [&](const QVSDKError& error) { failure = error; });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain(), "QVSDKRequestDefaultError");
    EXPECT_TRUE(connection->requests().empty());
}

TEST(CameraPTZPresetTest, DescribesItselfWithAddressIdentifierAndName) {
    const auto door = preset("7", "Door");
    char address[32];
    // The preset's address is printed with %p, the same way the description prints it, so the two
    // strings can be compared exactly.
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(door.get()));
    EXPECT_EQ(door->description(), std::string("QVSDKCameraPTZPreset <") + address + "> ID: 7 name: Door");
    // Skips a prefix plus as many characters as door's printed address, so only the tail is
    // compared; absent fields print as "(null)".
    EXPECT_EQ(preset(std::nullopt, std::nullopt)->description().substr(std::string("QVSDKCameraPTZPreset <").size() +
                                                                       std::string(address).size()),
              "> ID: (null) name: (null)");
}

// compare yields a std::weak_ordering on display names only. Case is ignored, an absent name ranks
// as the empty string, and a name that is a prefix of another ranks lower ("home" is less than
// "Home 1").
TEST(CameraPTZPresetTest, ComparesDisplayNamesWithoutRegardToCase) {
    struct Case {
        std::optional<std::string> left;
        std::optional<std::string> right;
        std::weak_ordering expected;
    };
    const Case cases[] = {
        {"alpha", "Beta", std::weak_ordering::less},
        {"Beta", "alpha", std::weak_ordering::greater},
        {"home", "HOME", std::weak_ordering::equivalent},
        {"Home 1", "home", std::weak_ordering::greater},
        {"", "a", std::weak_ordering::less},
        {std::nullopt, "", std::weak_ordering::equivalent},
        // Letters fold before they are compared: "_" (0x5F) lies between the upper and lower cases.
        {"_", "a", std::weak_ordering::less},
        {"_", "A", std::weak_ordering::less},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left.value_or("(none)") + " vs " + c.right.value_or("(none)"));
        // The two presets get different identifiers, yet "home" and "HOME" still compare
        // equivalent, so the identifier plays no part in these results.
        EXPECT_TRUE(preset("1", c.left)->compare(*preset("2", c.right)) == c.expected);
    }
}

}  // namespace
}  // namespace qvsdk::test
