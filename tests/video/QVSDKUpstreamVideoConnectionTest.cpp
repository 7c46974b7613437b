// The uploading video connection against the upload side of the simulated server, over HTTP and
// HTTPS: the frame each upload sends, what the delegate hears and on which thread, failures, the
// rate average and the automatic quality, the upload URL, and what ends an upload early.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/video/QVSDKLocationData.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"
#include "qvsdk/video/detail/QVSDKUploadRate.h"

#include "support/ConsoleCapture.h"
#include "support/InjectedInterfaceAddresses.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/SimulatedServer.h"
#include "support/TestJPEG.h"
#include "support/UploadServer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace qvsdk::test {
namespace {

using namespace std::chrono_literals;

// The first group of kVideoA is later expected byte-reversed, 3D 2C 1B 0A, in the frame body and
// in uuidBytes(). kVideoB is the second stream the upload server accepts.
const std::string kVideoA = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
const std::string kVideoB = "11111111-2222-3333-4444-555555555555";

/// Records what an upload connection tells its delegate, and on which thread.
class UploadRecorder : public QVSDKUpstreamVideoConnectionDelegate {
public:
    // These are the arguments of one success callback, plus the thread that delivered it. The
    // thread lets tests check that success arrives off the main thread.
    struct Uploaded {
        float compression;
        std::size_t size;
        std::size_t fps;
        std::thread::id thread;
    };
    // This holds one failure callback and its thread. The upload helpers check that failures come
    // on the main thread.
    struct Failed {
        QVSDKError error;
        std::thread::id thread;
    };

    // This runs on the upload's own thread, as FrameCarriesHeaderOptionalLocationBlockAndJPEG
    // expects, so the list is guarded by the mutex.
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/, float compression,
                                 std::size_t size, std::size_t fps) override {
        std::lock_guard lock(mutex_);
        uploaded_.push_back({compression, size, fps, std::this_thread::get_id()});
    }
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/,
                                 const QVSDKError& error) override {
        std::lock_guard lock(mutex_);
        failed_.push_back({error, std::this_thread::get_id()});
    }

    // The list is returned as a copy taken under the lock, so the test thread can inspect it while
    // callbacks keep appending.
    std::vector<Uploaded> uploaded() const {
        std::lock_guard lock(mutex_);
        return uploaded_;
    }
    std::vector<Failed> failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    // The mutex is mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::vector<Uploaded> uploaded_;
    std::vector<Failed> failed_;
};

/// A camera buffer holding `rgba` (opaque), with rows padded beyond the pixels.
std::shared_ptr<PixelBuffer> cameraBuffer(int width, int height, const std::vector<std::uint8_t>& rgba) {
    // The row stride is width × 4 + 12, so each row carries 12 bytes of padding. Readers must step
    // by bytesPerRow(), not by width × 4.
    auto buffer = PixelBuffer::create(width, height, static_cast<std::size_t>(width) * 4 + 12);
    // Writing through baseAddress() happens between lock and unlock of the buffer.
    buffer->lockBaseAddress();
    std::uint8_t* base = buffer->baseAddress();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* in = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            std::uint8_t* out = base + y * buffer->bytesPerRow() + x * 4;
            // The buffer is stored as BGRA. Input red, green and blue go to bytes 2, 1 and 0, so
            // red (255, 0, 0) is stored as 0, 0, 255, 255. Alpha is forced to 255, which makes
            // premultiplied and straight colour the same.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

/// Four plain quadrants: red top left, green top right, blue bottom left, white bottom right.
std::vector<std::uint8_t> quadrants(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Halves split at integer division: for a width of 64, x from 0 to 31 is left and 32
            // to 63 is right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            static constexpr std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            // The index is 2 for the bottom half plus 1 for the right half. That gives 0 red, 1
            // green, 2 blue and 3 white, matching the quadrant layout.
            const auto& colour = colours[(bottom ? 2 : 0) + (right ? 1 : 0)];
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = colour[0];
            p[1] = colour[1];
            p[2] = colour[2];
            p[3] = 255;
        }
    }
    return rgba;
}

/// The RGB of a decoded upload at (x, y).
std::array<int, 3> pixelAt(const RecordedUpload& upload, int x, int y) {
    // Decoded uploads are tightly packed RGBA, four bytes per pixel, with no row padding.
    const std::uint8_t* p = &upload.rgba[(static_cast<std::size_t>(y) * upload.width + x) * 4];
    return {p[0], p[1], p[2]};
}

bool near(std::array<int, 3> actual, std::array<int, 3> expected) {
    for (int i = 0; i < 3; ++i) {
        // A tolerance of 40 per channel absorbs JPEG loss on flat colours. The probes sit well
        // inside each quadrant, away from blurred edges.
        if (std::abs(actual[i] - expected[i]) > 40) {
            return false;
        }
    }
    return true;
}

double secondsNow() {
    // This is the same system clock the connection is expected to stamp frames with, in seconds
    // since the epoch as a double.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The parameter chooses HTTPS (true) or HTTP (false) for both the simulated server and the server
// information.
class UpstreamVideoConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    // The order matters. Streams are registered before the server starts, the server information
    // takes the port the server got, and over HTTPS the certificate is approved before any test
    // uploads.
    void SetUp() override {
        uploads->addStream(kVideoA);
        uploads->addStream(kVideoB);
        server.setHandler(uploads);
        server.start();
        serverInfo = QVSDKServerInfo::create("127.0.0.1", server.port());
        serverInfo->setIsSecureConnection(GetParam());
        control->setupWithServerInfo(serverInfo);
        if (GetParam()) {
            approveServer();
        }
    }

    void TearDown() override {
        // Sessions are stopped here, before the members (server included) are destroyed in reverse
        // order of declaration.
        control->stopAllSessions();
        control->removeDelegate(trustRecorder);
    }

    /// Over HTTPS: a Connect meets the server's certificate, which the control connection refuses and
    /// reports; the host approves it.
    void approveServer() {
        control->addDelegate(trustRecorder);
        control->connect(nullptr, nullptr);
        // A fatal assertion in this helper returns only from the helper, as gtest does, so SetUp
        // goes on without approval.
        ASSERT_TRUE(waitUntil([&] { return !trustRecorder->challenges.empty(); }));
        // Approval comes only after the challenge was seen.
        // HttpsUploadTrustsOnlyWhatTheControlConnectionApproved shows uploads fail without it.
        control->setAuthenticationComplete(true);
    }

    std::shared_ptr<QVSDKUpstreamVideoConnection> makeConnection(const std::string& videoID,
                                                                 bool locationSupported = false) {
        // locationSupported defaults to false, so only tests that ask for it may get a location
        // block.
        auto connection = QVSDKUpstreamVideoConnection::create(control, videoID, locationSupported);
        connection->setUpstreamEventsDelegate(recorder);
        return connection;
    }

    /// Hands over one buffer and waits until the upload succeeded.
    void uploadAndSucceed(QVSDKUpstreamVideoConnection& connection, PixelBuffer& buffer) {
        // The count is taken before the call, so the final check counts only this upload's
        // callback.
        const std::size_t before = recorder->uploaded().size();
        // The upload thread may already have finished here: the not-ready state while an answer is
        // awaited is checked with a delayed answer (DelayedAnswerKeepsTheMainLoopRunning).
        connection.uploadFromBuffer(buffer);
        // Readiness turning true is the success signal. After a failure it stays false, so the
        // wait times out and the message gives the failure count.
        ASSERT_TRUE(waitUntil([&] { return connection.readyForModeData(); }))
            << "the upload did not succeed; failures: " << recorder->failed().size();
        ASSERT_EQ(recorder->uploaded().size(), before + 1);
    }

    /// Hands over one buffer and waits until the failure was reported and logged.
    QVSDKError uploadAndFail(QVSDKUpstreamVideoConnection& connection, PixelBuffer& buffer,
                             const std::string& loggedAfter = "Error during upload") {
        // The wait is for both the delegate failure and the log line, so later console checks in
        // the test already see the logged text.
        const std::size_t before = recorder->failed().size();
        connection.uploadFromBuffer(buffer);
        EXPECT_TRUE(waitUntil([&] { return recorder->failed().size() > before && console.contains(loggedAfter); }));
        const auto failed = recorder->failed();
        // On zero or several new failures this records a test failure and returns a default error,
        // whose fields the caller's checks then reject.
        if (failed.size() != before + 1) {
            ADD_FAILURE() << "expected one failure, got " << failed.size() - before;
            return {};
        }
        // Failures arrive on the main loop, unlike successes, which come on the upload's thread.
        EXPECT_EQ(failed.back().thread, mainThread) << "a failure is reported on the main loop";
        return failed.back().error;
    }

    // This is captured when gtest builds the fixture on the test thread, the thread that also runs
    // the main loop.
    const std::thread::id mainThread = std::this_thread::get_id();
    ConsoleCapture console;
    std::shared_ptr<UploadServer> uploads = std::make_shared<UploadServer>();
    // The server and the server information both read GetParam(), so a secure server always meets
    // a secure client.
    SimulatedServer server{SimulatedServer::Options{.secure = GetParam()}};
    std::shared_ptr<QVSDKServerInfo> serverInfo;
    std::shared_ptr<QVSDKConnection> control = QVSDKConnection::create();
    std::shared_ptr<RecordingDelegate> trustRecorder = RecordingDelegate::create();
    std::shared_ptr<UploadRecorder> recorder = std::make_shared<UploadRecorder>();
    std::shared_ptr<PixelBuffer> buffer = cameraBuffer(64, 48, testPatternRGBA(64, 48));
};

// The name generator labels the two instances Http and Https.
INSTANTIATE_TEST_SUITE_P(Transport, UpstreamVideoConnectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// Each row uses a new connection, which is why every frame number is expected to be 0.
TEST_P(UpstreamVideoConnectionTest, FrameCarriesHeaderOptionalLocationBlockAndJPEG) {
    struct Row {
        const char* name;
        bool enableLocation;
        bool giveFix;
    };
    for (const Row row : {Row{"no location", false, false}, Row{"location without a fix", true, false},
                          Row{"location with a fix", true, true}}) {
        SCOPED_TRACE(row.name);
        auto connection = makeConnection(kVideoA, true);
        connection->setCompression(0.8);
        connection->enableLocation(row.enableLocation);
        // With location data given, the block is expected to report 0x1F in validFields; without
        // it, 0.
        if (row.giveFix) {
            LocationFix fix;
            fix.coordinate = {55.75, 12.5};
            fix.altitude = 12;
            fix.horizontalAccuracy = 5;
            fix.verticalAccuracy = 3;
            connection->location()->setLocation(fix);
        }
        const std::size_t before = uploads->uploadCount();
        // Despite their names, sentAfter is read before the upload and sentBefore after it.
        // Together they bracket the frame's timestamp.
        const double sentAfter = secondsNow();
        uploadAndSucceed(*connection, *buffer);
        const double sentBefore = secondsNow();

        ASSERT_EQ(uploads->uploadCount(), before + 1);
        const RecordedUpload upload = uploads->uploads().back();
        EXPECT_EQ(upload.answeredStatus, 200) << upload.brokenBecause;
        EXPECT_EQ(upload.frameVideoID, kVideoA);
        EXPECT_EQ(upload.frameNumber, 0u);
        EXPECT_GE(upload.timestampSeconds, sentAfter);
        EXPECT_LE(upload.timestampSeconds, sentBefore);
        EXPECT_EQ(upload.dataSize, upload.jpeg.size());
        EXPECT_EQ(upload.width, 64);
        EXPECT_EQ(upload.height, 48);
        if (row.enableLocation) {
            // With a location block the header grows from 36 to 84 bytes, the 48 of the location
            // block, and flag 0x0020 is set.
            EXPECT_EQ(upload.headerSize, 84);
            EXPECT_EQ(upload.flags, 0x0020);
            ASSERT_TRUE(upload.location);
            // The bytes on the wire must equal the location header the connection holds right
            // after the upload.
            EXPECT_EQ(upload.locationBytes, connection->location()->locationHeaderData());
            EXPECT_EQ(upload.location->headerSize, 48u);
            EXPECT_EQ(upload.location->validFields, row.giveFix ? 0x1Fu : 0u);
        } else {
            EXPECT_EQ(upload.headerSize, 36);
            EXPECT_EQ(upload.flags, 0);
            EXPECT_FALSE(upload.location);
        }

        const auto uploaded = recorder->uploaded().back();
        EXPECT_EQ(uploaded.size, upload.jpeg.size());
        EXPECT_FLOAT_EQ(uploaded.compression, 0.8F);
        // The average starts at 0 and the first upload has no previous time to measure against, so
        // it stays at 0.
        EXPECT_EQ(uploaded.fps, 0u) << "the first upload reports a rate of 0";
        EXPECT_NE(uploaded.thread, mainThread) << "success is reported on the upload's own thread";
    }
    EXPECT_TRUE(console.contains("=== Uploading frame ..."));
    EXPECT_TRUE(console.contains("=== Uploaded frame!"));
}

TEST_P(UpstreamVideoConnectionTest, EachConnectionSendsItsOwnVideoID) {
    auto first = makeConnection(kVideoA);
    // This string literal equals kVideoB, so the path and frame IDs below compare against that
    // constant.
    auto second = makeConnection("11111111-2222-3333-4444-555555555555");
    uploadAndSucceed(*first, *buffer);
    uploadAndSucceed(*second, *buffer);
    const auto recorded = uploads->uploads();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].pathVideoID, kVideoA);
    EXPECT_EQ(recorded[0].frameVideoID, kVideoA);
    EXPECT_EQ(recorded[1].pathVideoID, kVideoB);
    EXPECT_EQ(recorded[1].frameVideoID, kVideoB);
    // The first group of the ID travels little-endian.
    EXPECT_EQ(recorded[0].body.substr(0, 4), std::string("\x3D\x2C\x1B\x0A", 4));
}

TEST_P(UpstreamVideoConnectionTest, RateAverageMovesATenthTowardsTheInstantRate) {
    auto connection = makeConnection(kVideoA);
    // No previous-upload time exists until an upload succeeds.
    EXPECT_FALSE(connection->fpsStartTime());
    uploadAndSucceed(*connection, *buffer);
    EXPECT_EQ(recorder->uploaded().back().fps, 0u);
    ASSERT_TRUE(connection->fpsStartTime());

    // The last upload "finished" 20 ms earlier: the instant rate is at most 50 per second.
    const auto start = std::chrono::system_clock::now() - 20ms;
    connection->setFpsStartTime(start);
    uploadAndSucceed(*connection, *buffer);
    const auto finished = connection->fpsStartTime();
    ASSERT_TRUE(finished);
    ASSERT_GT(*finished, start);
    // The instant rate is derived from the finish time the connection stored. For example, 25 ms
    // gives 40 per second, an average of 4.0 and a report of 4.
    const double instant = 1.0 / std::chrono::duration<double>(*finished - start).count();
    // The float cast and then the size_t cast mirror a float average that is truncated when
    // reported.
    EXPECT_EQ(recorder->uploaded().back().fps, static_cast<std::size_t>(static_cast<float>(instant) / 10));
    EXPECT_LE(recorder->uploaded().back().fps, 5u);
}

TEST_P(UpstreamVideoConnectionTest, AutomaticQualityFollowsTheRateWithinItsBounds) {
    struct Row {
        bool automatic;
        double quality;
        double expected;
    };
    // Every first upload leaves the average at 0, below 3 frames per second.
    for (const Row row : {Row{true, 0.5, 0.45}, Row{true, 0.05, 0.05}, Row{true, 0.0, 0.0}, Row{false, 0.5, 0.5}}) {
        SCOPED_TRACE(::testing::Message() << "automatic " << row.automatic << ", quality " << row.quality);
        auto connection = makeConnection(kVideoA);
        connection->setAutomatic(row.automatic);
        connection->setCompression(row.quality);
        uploadAndSucceed(*connection, *buffer);
        EXPECT_NEAR(connection->compression(), row.expected, 1e-9);
        // The delegate hears the quality before the automatic step, the one the frame was encoded
        // with.
        EXPECT_FLOAT_EQ(recorder->uploaded().back().compression, static_cast<float>(row.quality))
            << "the delegate hears the quality the frame was encoded with";
    }
}

TEST_P(UpstreamVideoConnectionTest, QualityOutsideItsRangeIsClampedForTheEncoder) {
    auto connection = makeConnection(kVideoA);
    // Out-of-range qualities reach the encoder and the delegate as 1.0 and 0.0. The JPEG at 1.0 is
    // therefore larger than the one at 0.0.
    connection->setCompression(7.5);
    uploadAndSucceed(*connection, *buffer);
    EXPECT_FLOAT_EQ(recorder->uploaded().back().compression, 1.0F);
    connection->setCompression(-3);
    uploadAndSucceed(*connection, *buffer);
    EXPECT_FLOAT_EQ(recorder->uploaded().back().compression, 0.0F);
    const auto recorded = uploads->uploads();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_GT(recorded[0].jpeg.size(), recorded[1].jpeg.size());
}

TEST_P(UpstreamVideoConnectionTest, ServerErrorReachesTheDelegateAndLeavesTheConnectionNotReady) {
    // The next reply for kVideoA is scripted as a 500 with a body, and the body shows up in the
    // log.
    uploads->enqueueFault(kVideoA, ScriptedReply::withStatus(500, "disk full"));
    auto connection = makeConnection(kVideoA);
    connection->setAutomatic(true);
    connection->setCompression(0.5);
    // The connection is automatic, yet after the failure the quality stays 0.5 and no
    // previous-upload time is set. Neither the rate nor the quality step runs on failure.
    const QVSDKError error = uploadAndFail(*connection, *buffer);
    EXPECT_EQ(error.domain(), "QVUpstreamVideoConnection");
    EXPECT_EQ(error.code(), 500);
    // These tests expect the same description for every failure code they produce: 500, 404, 413
    // and 0.
    EXPECT_EQ(error.localizedDescription(), "HTTP status not OK (200)");
    EXPECT_FALSE(error.underlyingError());
    EXPECT_TRUE(console.contains("Error during upload: status code is 500 response text:\ndisk full"));
    settle();
    // Even after pending main-loop work has run, nothing makes the connection ready again on its
    // own.
    EXPECT_FALSE(connection->readyForModeData());
    EXPECT_FALSE(connection->fpsStartTime());
    EXPECT_DOUBLE_EQ(connection->compression(), 0.5);
    EXPECT_TRUE(recorder->uploaded().empty());

    // The application decides when to go on.
    connection->setReadyForModeData(true);
    uploadAndSucceed(*connection, *buffer);
}

TEST_P(UpstreamVideoConnectionTest, TransportFailuresAndUnknownStreamsFailThroughTheDelegate) {
    struct Row {
        const char* name;
        std::string videoID;
        std::optional<ScriptedReply> fault;
        std::int64_t code;
        bool hasCause;
    };
    const std::string unknown = "99999999-8888-7777-6666-555555555555";
    // A dropped connection gives code 0 with a URL-error cause. An unregistered stream gives the
    // server's 404 with no cause.
    for (const Row& row : {Row{"dropped", kVideoA, ScriptedReply::dropConnection(), 0, true},
                           Row{"unknown stream", unknown, std::nullopt, 404, false}}) {
        SCOPED_TRACE(row.name);
        if (row.fault) {
            uploads->enqueueFault(row.videoID, *row.fault);
        }
        auto connection = makeConnection(row.videoID);
        const QVSDKError error = uploadAndFail(*connection, *buffer);
        EXPECT_EQ(error.domain(), "QVUpstreamVideoConnection");
        EXPECT_EQ(error.code(), row.code);
        EXPECT_EQ(error.localizedDescription(), "HTTP status not OK (200)");
        ASSERT_EQ(error.underlyingError() != nullptr, row.hasCause);
        if (row.hasCause) {
            EXPECT_EQ(error.underlyingError()->domain(), URLError::domain);
        }
        EXPECT_FALSE(connection->readyForModeData());
    }
}

TEST_P(UpstreamVideoConnectionTest, DelayedAnswerKeepsTheMainLoopRunning) {
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    // The 200 reply is held until the flag is set, so the upload cannot finish before the test
    // allows it.
    uploads->enqueueFault(kVideoA, ScriptedReply::withStatus(200, "").heldUntil(answered));
    auto connection = makeConnection(kVideoA);
    connection->uploadFromBuffer(*buffer);
    bool ticked = false;
    // The timer can only fire if the main loop keeps turning while the upload waits for its
    // answer.
    auto timer = RunLoop::main().scheduleTimer(50ms, false, [&] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked && uploads->uploadCount() == 1; }));
    EXPECT_FALSE(connection->readyForModeData()) << "the upload still waits for its answer";
    *answered = true;
    ASSERT_TRUE(waitUntil([&] { return connection->readyForModeData(); }));
    EXPECT_EQ(recorder->uploaded().size(), 1u);
}

TEST_P(UpstreamVideoConnectionTest, SecondCaptureDeviceFrameArrivesTurnedHalfway) {
    // Device index 1 turns the frame by 180 degrees, so each quadrant swaps with its diagonal
    // opposite: red top left goes to the bottom right.
    const auto camera = cameraBuffer(64, 48, quadrants(64, 48));
    auto connection = makeConnection(kVideoA);
    connection->setCompression(0.9);
    uploadAndSucceed(*connection, *camera);
    connection->setVideoDeviceIndex(1);
    uploadAndSucceed(*connection, *camera);

    const auto recorded = uploads->uploads();
    ASSERT_EQ(recorded.size(), 2u);
    const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    struct Probe {
        int x, y;
    };
    // The probes sit at the quadrant centres, 16 and 12 pixels from the dividing lines of a 64 ×
    // 48 frame.
    const Probe topLeft{16, 12}, topRight{48, 12}, bottomLeft{16, 36}, bottomRight{48, 36};
    const auto& upright = recorded[0];
    const auto& turned = recorded[1];
    ASSERT_EQ(turned.width, 64);
    ASSERT_EQ(turned.height, 48);
    EXPECT_TRUE(near(pixelAt(upright, topLeft.x, topLeft.y), red));
    EXPECT_TRUE(near(pixelAt(upright, topRight.x, topRight.y), green));
    EXPECT_TRUE(near(pixelAt(upright, bottomLeft.x, bottomLeft.y), blue));
    EXPECT_TRUE(near(pixelAt(upright, bottomRight.x, bottomRight.y), white));
    EXPECT_TRUE(near(pixelAt(turned, topLeft.x, topLeft.y), white));
    EXPECT_TRUE(near(pixelAt(turned, topRight.x, topRight.y), blue));
    EXPECT_TRUE(near(pixelAt(turned, bottomLeft.x, bottomLeft.y), green));
    EXPECT_TRUE(near(pixelAt(turned, bottomRight.x, bottomRight.y), red));
    // No transparent (black) border: the corners are covered.
    EXPECT_TRUE(near(pixelAt(turned, 0, 0), white));
    EXPECT_TRUE(near(pixelAt(turned, 63, 47), red));
}

/// Camera-like pixels, premultiplied BGRA with rows padded: noise, opaque but for a band of rows of
/// every kind of alpha (transparent, translucent, a colour above its alpha).
std::shared_ptr<PixelBuffer> noisyCameraBuffer(int width, int height) {
    // Rows carry 20 bytes of padding, a different amount from cameraBuffer, to exercise another
    // stride.
    auto buffer = PixelBuffer::create(width, height, static_cast<std::size_t>(width) * 4 + 20);
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = buffer->baseAddress() + y * buffer->bytesPerRow() + x * 4;
            // The four rows from height/2 get alpha (x × 37) mod 256, which covers 0 at x = 0. At
            // x = 7 that is 259 mod 256 = 3. All other rows are opaque.
            const int alpha = y >= height / 2 && y < height / 2 + 4 ? (x * 37) % 256 : 255;
            for (int c = 0; c < 3; ++c) {
                // Mostly valid premultiplied colour; now and then one above its alpha.
                p[c] = static_cast<std::uint8_t>(x % 7 == 0 ? byte(random) : byte(random) * alpha / 255);
            }
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

/// The straight RGBA of a premultiplied BGRA buffer the slow way, one pixel at a time, turned by 180
/// degrees when asked.
std::vector<std::uint8_t> straightRGBA(PixelBuffer& buffer, bool turned) {
    const int width = static_cast<int>(buffer.width());
    const int height = static_cast<int>(buffer.height());
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    buffer.lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Reading mirrored in both axes turns the picture by 180 degrees.
            const int sx = turned ? width - 1 - x : x;
            const int sy = turned ? height - 1 - y : y;
            const std::uint8_t* in = buffer.baseAddress() + sy * buffer.bytesPerRow() + sx * 4;
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            const int alpha = in[3];
            for (int c = 0; c < 3; ++c) {
                // Source bytes are BGRA, so c = 0 reads byte 2, which is red.
                const int colour = in[2 - c];
                // Un-premultiplying rounds to nearest. Alpha 0 gives 0, and a colour at or above
                // its alpha saturates at 255. Otherwise colour 50 at alpha 100 gives (12750 + 50)
                // / 100 = 128.
                out[c] = static_cast<std::uint8_t>(alpha == 0 ? 0 : colour >= alpha ? 255 : (colour * 255 + alpha / 2) / alpha);
            }
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    buffer.unlockBaseAddress();
    return rgba;
}

/// `rgba` through TurboJPEG and back, 4:2:0 at `quality` of 100: what an upload of it must decode to.
std::vector<std::uint8_t> throughJPEG(const std::vector<std::uint8_t>& rgba, int width, int height, int quality) {
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The data is compressed as RGBA with 4:2:0 subsampling at the given quality. The upload is
    // expected to decode to exactly these bytes.
    EXPECT_EQ(tjCompress2(compressor, rgba.data(), width, width * 4, height, TJPF_RGBA, &jpeg, &size, TJSAMP_420,
                          quality, 0),
              0);
    tjDestroy(compressor);
    std::vector<std::uint8_t> decoded(rgba.size());
    tjhandle decompressor = tjInitDecompress();
    EXPECT_EQ(tjDecompress2(decompressor, jpeg, size, decoded.data(), width, width * 4, height, TJPF_RGBA, 0), 0);
    tjDestroy(decompressor);
    // tjCompress2 allocated the JPEG buffer because jpeg started out null, so tjFree releases it.
    tjFree(jpeg);
    return decoded;
}

TEST_P(UpstreamVideoConnectionTest, UploadedPicturesAreThoseOfTheSlowWayTurnedOrNot) {
    constexpr int width = 96;
    constexpr int height = 64;
    const auto camera = noisyCameraBuffer(width, height);
    auto connection = makeConnection(kVideoA);
    connection->setCompression(0.8);
    // Each device index is used twice, to check the second conversion into memory already in use.
    for (const std::size_t device : {0, 1, 0, 1}) {  // twice each: the second frame reuses the first's memory
        SCOPED_TRACE(::testing::Message() << "capture device " << device);
        connection->setVideoDeviceIndex(device);
        const auto reference = straightRGBA(*camera, device != 0);

        // The image the connection makes of the buffer is the reference itself...
        const auto image = connection->imageFromSampleImageBuffer(*camera);
        ASSERT_TRUE(image);
        // The converted image must match the slow reference byte for byte, straight alpha and
        // rotation included.
        EXPECT_TRUE(std::equal(image->pixels().begin(), image->pixels().end(), reference.begin()));

        // ...and the frame it uploads is that image's JPEG, pixel for pixel.
        uploadAndSucceed(*connection, *camera);
        const RecordedUpload upload = uploads->uploads().back();
        ASSERT_EQ(upload.width, width);
        ASSERT_EQ(upload.height, height);
        // Quality 80 corresponds to the connection's compression of 0.8.
        const auto expected = throughJPEG(reference, width, height, 80);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            differing += upload.rgba[i] != expected[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
    }
}

TEST_P(UpstreamVideoConnectionTest, ClosedConnectionSkipsUploadsUntilOpenedAgain) {
    auto connection = makeConnection(kVideoA);
    const auto image = Image::create(64, 48, testPatternRGBA(64, 48));
    // While closed, uploadImage returns without sending, logging or reporting, and leaves
    // readiness as it was, here false.
    connection->close();
    EXPECT_FALSE(connection->isOpened());
    connection->setReadyForModeData(false);
    connection->uploadImage(image);  // runs on this thread and returns when done
    settle();
    EXPECT_EQ(uploads->uploadCount(), 0u);
    EXPECT_TRUE(recorder->uploaded().empty());
    EXPECT_TRUE(recorder->failed().empty());
    EXPECT_FALSE(connection->readyForModeData());
    EXPECT_FALSE(console.contains("=== Uploading frame ..."));

    // Reopening alone is enough: the next buffer uploads normally.
    connection->open();
    uploadAndSucceed(*connection, *buffer);
    EXPECT_EQ(uploads->uploadCount(), 1u);
}

TEST_P(UpstreamVideoConnectionTest, UploadsWithoutAServerAddressOrAGUIDAreRefusedUnsent) {
    struct Row {
        const char* name;
        /// Gives a fresh control connection its address.
        std::function<void(QVSDKConnection&)> address;
        std::string videoID;
        std::string description;
    };
    const std::string noURL = "No upload URL: the control connection has no server information";
    // Both rows are refused before anything is sent. The connection starts ready, the error has
    // code 0, the row's description and a matching log line, and the connection is left not ready.
    const std::vector<Row> rows = {
        {"server information without a service alias",
         [&](QVSDKConnection& c) {
             serverInfo->setServiceAlias(std::nullopt);
             c.setupWithServerInfo(serverInfo);
         },
         kVideoA, noURL},
        {"video ID that is no GUID", [&](QVSDKConnection& c) { c.setupWithServerInfo(serverInfo); }, "not-a-guid",
         "The video ID \"not-a-guid\" is not a GUID"},
    };
    // Requests counted by the server before the rows let the end check show that neither refusal
    // reached it.
    const std::size_t requestsBefore = server.requestCount();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets new server information and a new control connection, because the first row
        // clears the alias on the object it is given.
        serverInfo = QVSDKServerInfo::create("127.0.0.1", server.port());
        serverInfo->setIsSecureConnection(GetParam());
        auto otherControl = QVSDKConnection::create();
        row.address(*otherControl);
        auto connection = QVSDKUpstreamVideoConnection::create(otherControl, row.videoID, false);
        connection->setUpstreamEventsDelegate(recorder);
        EXPECT_TRUE(connection->readyForModeData());
        const QVSDKError error = uploadAndFail(*connection, *buffer, "Upload not sent: " + row.description);
        EXPECT_EQ(error.domain(), "QVUpstreamVideoConnection");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.localizedDescription(), row.description);
        EXPECT_FALSE(connection->readyForModeData());
    }
    settle();
    EXPECT_EQ(server.requestCount(), requestsBefore) << "nothing was sent";
    EXPECT_FALSE(console.contains("=== Uploading frame ..."));
}

TEST_P(UpstreamVideoConnectionTest, ControlConnectionSetUpByURLAloneUploadsWhereItsCommandsGo) {
    // Clearing the server information leaves the command URL as the only source for the upload
    // URL, which is logged when the connection is created.
    control->setServerInfo(nullptr);
    control->setupWithURLString(server.url(QVSDKTallowmereQuorvelEndPoint));
    auto connection = makeConnection(kVideoA);
    const std::string expected = server.url("/QuorvelMobile/Video/" + kVideoA);
    EXPECT_TRUE(console.contains(expected)) << expected;
    for (int frame = 0; frame < 2; ++frame) {
        uploadAndSucceed(*connection, *buffer);
    }
    ASSERT_EQ(uploads->uploadCount(), 2u);
    for (const RecordedUpload& upload : uploads->uploads()) {
        EXPECT_EQ(upload.answeredStatus, 200) << upload.brokenBecause;
        EXPECT_EQ(upload.frameVideoID, kVideoA);
    }
    EXPECT_TRUE(recorder->failed().empty());
}

TEST_P(UpstreamVideoConnectionTest, ConnectionReleasedDuringAnUploadIsNotKeptOrTold) {
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    // A 500 is held, so the upload is still waiting when the test lets go of its connection.
    uploads->enqueueFault(kVideoA, ScriptedReply::withStatus(500, "late").heldUntil(answered));
    auto connection = makeConnection(kVideoA);
    connection->uploadFromBuffer(*buffer);
    ASSERT_TRUE(waitUntil([&] { return uploads->uploadCount() == 1; }));
    const std::weak_ptr<QVSDKUpstreamVideoConnection> released = connection;
    connection.reset();
    // The pending upload holds no owning reference, so releasing the last shared_ptr destroys the
    // connection at once.
    EXPECT_TRUE(released.expired()) << "the upload in flight does not hold its connection";
    // The answer arrives and the server closes the connection; the upload ends without reporting.
    *answered = true;
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    settle();
    // Once the held reply is released and the socket closes, no failure is reported and none is
    // logged for the released connection.
    EXPECT_TRUE(recorder->failed().empty());
    EXPECT_FALSE(console.contains("Error during upload"));
}

// Without the certificate approval, the HTTPS upload is cancelled with a URL error, code 0, before
// any request reaches the server.
TEST(UpstreamVideoConnectionTrustTest, HttpsUploadTrustsOnlyWhatTheControlConnectionApproved) {
    ConsoleCapture console;
    auto uploads = std::make_shared<UploadServer>();
    uploads->addStream(kVideoA);
    SimulatedServer server(SimulatedServer::Options{.secure = true});
    server.setHandler(uploads);
    server.start();
    auto control = QVSDKConnection::create();
    auto info = QVSDKServerInfo::create("127.0.0.1", server.port());
    info->setIsSecureConnection(true);
    control->setupWithServerInfo(info);
    auto recorder = std::make_shared<UploadRecorder>();
    auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
    connection->setUpstreamEventsDelegate(recorder);
    const auto buffer = cameraBuffer(16, 16, testPatternRGBA(16, 16));

    connection->uploadFromBuffer(*buffer);
    ASSERT_TRUE(waitUntil([&] { return !recorder->failed().empty() && console.contains("Error during upload"); }));
    const QVSDKError error = recorder->failed().front().error;
    EXPECT_EQ(error.code(), 0);
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->code(), URLError::cancelled);
    EXPECT_EQ(server.requestCount(), 0u) << "nothing is sent to a server nobody approved";
    control->stopAllSessions();
}

/// The frames of one upload stream against a server over HTTP or HTTPS whose certificate the control
/// connection approved, and which keeps its connections open or closes them as a row says.
class UploadConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    // Everything is rebuilt for each row. The old server is destroyed and old sessions stopped
    // before new ones are made. Over HTTPS the certificate is approved through one Connect whose
    // sessions are then stopped. The wait for zero open connections gives the counts a clean
    // start.
    void start(SimulatedServer::Options options) {
        options.secure = GetParam();
        server.reset();
        uploads = std::make_shared<UploadServer>();
        recorder = std::make_shared<UploadRecorder>();
        if (control) {
            control->stopAllSessions();
        }
        control = QVSDKConnection::create();
        server = std::make_unique<SimulatedServer>(options);
        uploads->addStream(kVideoA);
        server->setHandler(uploads);
        server->start();
        auto info = QVSDKServerInfo::create("127.0.0.1", server->port());
        info->setIsSecureConnection(GetParam());
        control->setupWithServerInfo(info);
        if (GetParam()) {
            // A Connect meets the server's certificate, which the host approves.
            trustRecorder = RecordingDelegate::create();
            control->addDelegate(trustRecorder);
            control->connect(nullptr, nullptr);
            ASSERT_TRUE(waitUntil([&] { return !trustRecorder->challenges.empty(); }));
            control->setAuthenticationComplete(true);
            control->stopAllSessions();
            control->removeDelegate(trustRecorder);
        }
        ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
    }

    /// Uploads `count` frames, each once the one before succeeded, as a camera hands them over.
    void uploadFrames(QVSDKUpstreamVideoConnection& connection, std::size_t count) {
        for (std::size_t frame = 0; frame < count; ++frame) {
            const std::size_t before = recorder->uploaded().size();
            connection.uploadFromBuffer(*buffer);
            // Waiting for readiness or a failure makes a failed frame end the loop with its error
            // description rather than a timeout.
            ASSERT_TRUE(waitUntil([&] { return connection.readyForModeData() || !recorder->failed().empty(); }));
            ASSERT_TRUE(recorder->failed().empty()) << recorder->failed().front().error.debugDescription();
            ASSERT_EQ(recorder->uploaded().size(), before + 1);
        }
    }

    void TearDown() override {
        if (control) {
            control->stopAllSessions();
        }
    }

    ConsoleCapture console;
    std::shared_ptr<UploadServer> uploads;
    std::unique_ptr<SimulatedServer> server;
    std::shared_ptr<QVSDKConnection> control;
    std::shared_ptr<RecordingDelegate> trustRecorder = RecordingDelegate::create();
    std::shared_ptr<UploadRecorder> recorder;
    std::shared_ptr<PixelBuffer> buffer = cameraBuffer(64, 48, testPatternRGBA(64, 48));
};

INSTANTIATE_TEST_SUITE_P(Transport, UploadConnectionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

TEST_P(UploadConnectionTest, FramesShareOneConnectionWhileTheServerKeepsItOpenAndEachArrivesOnce) {
    struct Row {
        const char* name;
        SimulatedServer::Options server;
        /// Connections (and TLS handshakes) for five frames.
        std::size_t connections;
        /// Kept-open connections the server closed as the next frame arrived, which then went out
        /// once more on a new connection.
        std::size_t closedOnReuse;
    };
    // Kept open, five frames share one connection. Closed after each reply, they need five. Closed
    // on reuse, frames two to five each find their kept connection closed and go again on a new
    // one: five connections, four resent, yet each frame is recorded once.
    const Row rows[] = {
        {"kept open", {}, 1, 0},
        {"closed by the server between frames", {.closeAfterEachReply = true}, 5, 0},
        {"closed by the server as the next frame arrives", {.closeOnReuse = true}, 5, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(row.server);
        auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
        connection->setUpstreamEventsDelegate(recorder);
        const std::size_t acceptedBefore = server->acceptedConnections();
        uploadFrames(*connection, 5);
        EXPECT_EQ(server->acceptedConnections() - acceptedBefore, row.connections);
        EXPECT_EQ(server->closedOnReuse(), row.closedOnReuse);
        // Every frame arrived once, in order.
        const auto received = uploads->uploads();
        ASSERT_EQ(received.size(), 5u);
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(received[i].answeredStatus, 200) << received[i].brokenBecause;
            if (i > 0) {
                // Strictly rising timestamps show the five frames arrived in order, with none
                // recorded twice.
                EXPECT_GT(received[i].timestampSeconds, received[i - 1].timestampSeconds);
            }
        }
        // Closing the stream closes its connection.
        connection->close();
        EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
        connection->open();
        uploadFrames(*connection, 1);
        // Closing the stream dropped its connection, so the frame after reopening needs exactly
        // one more.
        EXPECT_EQ(server->acceptedConnections() - acceptedBefore, row.connections + 1) << "a new one after close";
        // Letting go of the stream closes it too.
        const std::weak_ptr<QVSDKUpstreamVideoConnection> released = connection;
        connection.reset();
        EXPECT_TRUE(waitUntil([&] { return released.expired() && server->openConnections() == 0; }));
    }
}

TEST_P(UploadConnectionTest, AfterANetworkChangeTheNextFrameTravelsOnANewConnection) {
    start({});
    auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
    connection->setUpstreamEventsDelegate(recorder);
    uploadFrames(*connection, 1);
    ASSERT_EQ(server->openConnections(), 1u);
    const std::size_t accepted = server->acceptedConnections();

    // The device moved to another network: the kept connection's path is dead, though its socket
    // still looks open here, and a frame sent on it goes unanswered.
    server->silenceConnectionsOpenNow();
    Reachability::create("127.0.0.1")->simulateChange();
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 0; })) << "the kept connection was closed";

    uploadFrames(*connection, 1);
    EXPECT_EQ(server->acceptedConnections(), accepted + 1);
    // No silenced request means the second frame never went out on the old connection.
    EXPECT_EQ(server->silencedRequests(), 0u);
    EXPECT_EQ(uploads->uploads().size(), 2u);
}

TEST_P(UploadConnectionTest, AFrameUnderWayFailsAtOnceWhenItsLocalAddressLeftTheMachine) {
    start({});
    auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
    connection->setUpstreamEventsDelegate(recorder);
    uploadFrames(*connection, 1);

    // The next frame goes out on the kept connection, whose path then dies with the change.
    server->silenceConnectionsOpenNow();
    connection->uploadFromBuffer(*buffer);
    // The frame is now waiting on a silenced connection, which the change below has to end.
    ASSERT_TRUE(waitUntil([&] { return server->silencedRequests() == 1; }));
    {
        // The injected local addresses no longer include loopback, the kept connection's address,
        // so the change must fail the waiting frame at once with networkConnectionLost.
        const InjectedInterfaceAddresses addresses(std::vector<std::string>{"192.0.2.7", "2001:db8::7"});
        Reachability::create("127.0.0.1")->simulateChange();
        ASSERT_TRUE(waitUntil([&] { return !recorder->failed().empty(); }))
            << "the frame waited on a connection whose address is gone";
    }

    const QVSDKError error = recorder->failed().front().error;
    EXPECT_EQ(error.domain(), "QVUpstreamVideoConnection");
    EXPECT_EQ(error.code(), 0);
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->domain(), "URLErrorDomain");
    EXPECT_EQ(error.underlyingError()->code(), URLError::networkConnectionLost);
    EXPECT_FALSE(connection->readyForModeData());
    // The failed frame is not resent: the server still records only the first.
    EXPECT_EQ(uploads->uploads().size(), 1u) << "the frame was not sent again";

    // The next frame the host hands over opens a new connection.
    connection->setReadyForModeData(true);
    const std::size_t accepted = server->acceptedConnections();
    // A new recorder is needed because uploadFrames asserts that no failure was recorded, and the
    // old one holds this failure.
    recorder = std::make_shared<UploadRecorder>();
    connection->setUpstreamEventsDelegate(recorder);
    uploadFrames(*connection, 1);
    EXPECT_EQ(server->acceptedConnections(), accepted + 1);
}

TEST(UpstreamVideoConnectionSlowLinkTest, EarlyRefusalOfALargeFrameReachesTheDelegateWithItsStatus) {
    // A server on a slow link that refuses the frame with 413 once 16 KiB of it arrived, and closes
    // the connection while the rest of the frame (a large, noisy picture: several times what the
    // kernel's buffers hold) is still being sent.
    ConsoleCapture console;
    // The server reads in 4096-byte pieces with 1 ms pauses and answers 413 after 16 KiB, closing
    // while most of the body is unsent.
    SimulatedServer server(SimulatedServer::Options{
        .slowReading = SimulatedServer::SlowReading{
            .piece = 4096, .pause = 1ms, .earlyStatus = 413, .earlyAfter = 16 * 1024}});
    server.start();
    auto control = QVSDKConnection::create();
    control->setupWithServerInfo(QVSDKServerInfo::create("127.0.0.1", server.port()));
    auto recorder = std::make_shared<UploadRecorder>();
    auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
    connection->setUpstreamEventsDelegate(recorder);
    // Quality 1.0 on a noisy 4096 × 2048 picture gives a JPEG far larger than the 16 KiB the
    // server reads.
    connection->setCompression(1.0);
    const auto camera = noisyCameraBuffer(4096, 2048);

    connection->uploadFromBuffer(*camera);
    ASSERT_TRUE(waitUntil([&] { return !recorder->failed().empty() && console.contains("Error during upload"); }));
    const QVSDKError error = recorder->failed().front().error;
    EXPECT_EQ(error.domain(), "QVUpstreamVideoConnection");
    EXPECT_EQ(error.code(), 413);
    EXPECT_EQ(error.localizedDescription(), "HTTP status not OK (200)");
    EXPECT_FALSE(error.underlyingError());
    // The refusal's status and body reach the log and the delegate, not only a transport error.
    EXPECT_TRUE(console.contains("Error during upload: status code is 413 response text:\nRefused before the whole body arrived"));
    EXPECT_FALSE(connection->readyForModeData());
    control->stopAllSessions();
}

TEST(UpstreamVideoConnectionURLTest, UploadURLIsTheCommandURLCutAtItsEndpointThenAliasAndVideoID) {
    struct Row {
        const char* name;
        std::function<void(QVSDKServerInfo&)> change;
        std::string expected;
    };
    // The upload URL is the origin, the command path cut before its first endpoint, then the
    // alias, Video and the ID. A path that does not end with the endpoint is kept whole.
    const std::vector<Row> rows = {
        {"default endpoint", [](QVSDKServerInfo&) {}, "http://cam.example:8080/QuorvelMobile/Video/" + kVideoA},
        {"secure", [](QVSDKServerInfo& i) { i.setIsSecureConnection(true); },
         "https://cam.example:8080/QuorvelMobile/Video/" + kVideoA},
        {"other alias", [](QVSDKServerInfo& i) { i.setServiceAlias("Other"); },
         "http://cam.example:8080/Other/Video/" + kVideoA},
        {"path not ending with the endpoint is kept whole",
         [](QVSDKServerInfo& i) { i.setCommunicationPath("/custom/Communication"); },
         "http://cam.example:8080/custom/Communication/QuorvelMobile/Video/" + kVideoA},
        {"endpoint twice: cut before its first occurrence",
         [](QVSDKServerInfo& i) { i.setCommunicationPath("/QuorvelMobile/Communication/QuorvelMobile/Communication"); },
         "http://cam.example:8080/QuorvelMobile/Video/" + kVideoA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConsoleCapture console;
        auto info = QVSDKServerInfo::create("cam.example", 8080);
        row.change(*info);
        auto control = QVSDKConnection::create();
        control->setupWithServerInfo(info);
        auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
        // Creating the connection logs exactly one line: the upload URL it derived.
        EXPECT_EQ(console.lines(), std::vector<std::string>{row.expected});
        EXPECT_TRUE(connection->readyForModeData());
    }
}

TEST(UpstreamVideoConnectionURLTest, CommandURLAloneGivesItsOriginAndAliasThenVideoID) {
    struct Row {
        const char* commandURL;
        std::string expected;
    };
    const std::string id = kVideoA;
    // Query and fragment are dropped and bracketed IPv6 hosts are kept. The segment before the
    // endpoint becomes the alias, with the default used when there is none.
    const std::vector<Row> rows = {
        {"http://cam.example:8080/QuorvelMobile/Communication", "http://cam.example:8080/QuorvelMobile/Video/" + id},
        {"https://vms.example.org/QuorvelMobile/Communication", "https://vms.example.org/QuorvelMobile/Video/" + id},
        {"http://cam.example:8080/Other/Communication", "http://cam.example:8080/Other/Video/" + id},
        {"https://proxy.example/vms/QuorvelMobile/Communication",
         "https://proxy.example/vms/QuorvelMobile/Video/" + id},
        {"http://cam.example:8080/QuorvelMobile/Communication?session=1#top",
         "http://cam.example:8080/QuorvelMobile/Video/" + id},
        {"http://[::1]:8081/QuorvelMobile/Communication", "http://[::1]:8081/QuorvelMobile/Video/" + id},
        // Without a segment before the end point there is no alias in the URL: the standard one.
        {"http://cam.example:8080/Communication", "http://cam.example:8080/QuorvelMobile/Video/" + id},
        {"http://cam.example:8080", "http://cam.example:8080/QuorvelMobile/Video/" + id},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commandURL);
        ConsoleCapture console;
        auto control = QVSDKConnection::create();
        control->setupWithURLString(row.commandURL);
        ASSERT_TRUE(control->url());
        auto connection = QVSDKUpstreamVideoConnection::create(control, kVideoA, false);
        EXPECT_EQ(console.lines(), std::vector<std::string>{row.expected});
        EXPECT_TRUE(connection->readyForModeData());
    }
}

TEST(UpstreamVideoConnectionURLTest, NoControlConnectionGivesNoUploadURL) {
    ConsoleCapture console;
    // Without a control connection the URL is only logged as missing. The connection is still
    // created ready, and its uploads then fail as in
    // UploadsWithoutAServerAddressOrAGUIDAreRefusedUnsent.
    auto connection = QVSDKUpstreamVideoConnection::create(nullptr, kVideoA, false);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"No upload URL for video " + kVideoA +
                                                        ": the control connection has no server information"});
    EXPECT_TRUE(connection->readyForModeData());
}

TEST(UpstreamVideoConnectionStateTest, FreshConnectionDefaultsAndMethod) {
    auto connection = QVSDKUpstreamVideoConnection::create(nullptr, kVideoA, true);
    EXPECT_EQ(connection->method(), QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull);
    EXPECT_TRUE(connection->isOpened());
    EXPECT_TRUE(connection->readyForModeData());
    EXPECT_TRUE(connection->locationSupportedByServer());
    EXPECT_FALSE(connection->automatic());
    EXPECT_EQ(connection->compression(), 0.0);
    EXPECT_FALSE(connection->upstreamEventsDelegate());
    EXPECT_FALSE(connection->location());
    EXPECT_FALSE(connection->fpsStartTime());
    EXPECT_EQ(connection->videoDeviceIndex(), 0u);
    ASSERT_TRUE(connection->uuidBytes());
    // The first byte is 0x3D: the ID's first group, 0A1B2C3D, stored little-endian.
    EXPECT_EQ((*connection->uuidBytes())[0], 0x3D);
    connection->close();
    EXPECT_FALSE(connection->isOpened());
    connection->open();
    EXPECT_TRUE(connection->isOpened());
}

TEST(UpstreamVideoConnectionStateTest, LocationIsOnlyForServersThatAcceptIt) {
    auto accepting = QVSDKUpstreamVideoConnection::create(nullptr, kVideoA, true);
    accepting->enableLocation(true);
    const auto first = accepting->location();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->locationHeaderSize(), 48u);
    // Enabling again replaces the block with a new object instead of keeping the old one.
    accepting->enableLocation(true);
    EXPECT_NE(accepting->location(), first) << "enabling again starts a new block";
    accepting->enableLocation(false);
    EXPECT_FALSE(accepting->location());

    auto refusing = QVSDKUpstreamVideoConnection::create(nullptr, kVideoA, false);
    // When the server does not accept location, enabling drops the block already set and makes
    // none.
    refusing->setLocation(QVSDKLocationData::create());
    refusing->enableLocation(true);
    EXPECT_FALSE(refusing->location()) << "the current block is dropped and none is made";
}

}  // namespace
}  // namespace qvsdk::test
