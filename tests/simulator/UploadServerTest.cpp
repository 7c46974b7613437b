// The upload side of the simulated server: what it accepts, refuses and records.

#include "qvsdk/platform/detail/HttpSynchronousSession.h"

#include "support/ScriptedHandler.h"
#include "support/SimulatedServer.h"
#include "support/TestJPEG.h"
#include "support/UploadServer.h"
#include "support/VideoFrameBuilder.h"

#include <gtest/gtest.h>

#include <bit>

namespace qvsdk {
namespace {

using test::kTestVideoID;
using test::ScriptedReply;
using test::SimulatedServer;
using test::UploadServer;
using test::VideoFrameBuilder;

// Builds a 48-byte extension block from twelve 4-byte little-endian fields. The test reads the
// seventh field back as latitude and the eighth as altitude. The 36 header bytes plus these 48
// give the recorded header size of 84.
std::vector<std::uint8_t> locationBlock() {
    std::vector<std::uint8_t> block;
    for (std::uint32_t field : {48u, 0u, 1u, 0u, 0x1Fu, 2897500000u, 1465000000u, 1200u, 500u, 300u, 0u, 0u}) {
        test::appendLittleEndian(block, field, 4);
    }
    return block;
}

class UploadServerTest : public ::testing::Test {
protected:
    // The stream is registered before the server starts, so every request in a test meets a known
    // video ID. Requests the upload side does not take go on to commands, as the Communication
    // request in the last test shows.
    void SetUp() override {
        uploads->addStream(kTestVideoID);
        server.setHandler(uploads);
        server.start();
    }

    // Posts synchronously to the upload path of the given video ID and returns the whole answer. A
    // dropped connection shows up in the response's error rather than in its status code.
    HttpSynchronousResponse post(const std::vector<std::uint8_t>& body, const std::string& videoID = kTestVideoID) {
        return sendSynchronousRequest(
            HttpRequest{*URL::fromString(server.url("/QuorvelMobile/Video/" + videoID)), "POST", {}, body});
    }

    // Declared before uploads, which is built from it: members are initialised in declaration
    // order and destroyed in reverse, so server is destroyed first.
    std::shared_ptr<test::ScriptedHandler> commands = std::make_shared<test::ScriptedHandler>();
    std::shared_ptr<UploadServer> uploads = std::make_shared<UploadServer>(commands);
    SimulatedServer server;
    const std::vector<std::uint8_t> jpeg = test::makeTestJPEG(8, 6);
};

TEST_F(UploadServerTest, GoodFramesAreAcceptedAndDecoded) {
    const double sent = 1765000000.25;
    // The double's bit pattern is written into the timestamp field, and the upload side reads it
    // back as timestampSeconds exactly equal to sent.
    auto frame = VideoFrameBuilder().timestampMs(std::bit_cast<std::uint64_t>(sent)).payload(jpeg);
    EXPECT_EQ(post(frame.build()).statusCode, 200);
    // The same builder, now with flag 0x0020 and the block from locationBlock(). The path carries
    // the video ID written out in lower case.
    EXPECT_EQ(
        post(frame.flags(0x0020).block(locationBlock()).build(), "00112233-4455-6677-8899-aabbccddeeff").statusCode,
        200)
        << "the path's video ID is compared without regard to case";

    const auto recorded = uploads->uploads();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].frameVideoID, kTestVideoID);
    EXPECT_EQ(recorded[0].timestampSeconds, sent);
    // 36 is the size of a header without blocks; the 84 below is 36 plus the 48-byte location
    // block.
    EXPECT_EQ(recorded[0].headerSize, 36);
    EXPECT_EQ(recorded[0].dataSize, jpeg.size());
    EXPECT_EQ(recorded[0].width, 8);
    EXPECT_EQ(recorded[0].height, 6);
    EXPECT_FALSE(recorded[0].location);
    EXPECT_EQ(recorded[1].headerSize, 84);
    ASSERT_TRUE(recorded[1].location);
    EXPECT_EQ(recorded[1].location->latitude, 1465000000u);
    EXPECT_EQ(recorded[1].location->altitude, 1200u);
    EXPECT_EQ(recorded[1].locationBytes, locationBlock());
}

TEST_F(UploadServerTest, BrokenFramesAreRefusedWith400AndRecorded) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> body;
        std::string reason;
    };
    // Each row breaks exactly one rule. For example, 35 zero bytes fall one short of a 36-byte
    // header, and a dataSize of jpeg.size() + 1 claims more bytes than the body holds.
    const std::vector<Row> rows = {
        {"shorter than a header", std::vector<std::uint8_t>(35, 0), "shorter than a frame header"},
        {"header size without the block", VideoFrameBuilder().flags(0x0020).payload(jpeg).build(),
         "header size does not match the flags"},
        {"unknown extension",
         VideoFrameBuilder().flags(0x0001).block(std::vector<std::uint8_t>(48)).payload(jpeg).build(),
         "extension flags other than location"},
        {"data size too large",
         VideoFrameBuilder().payload(jpeg).dataSize(static_cast<std::uint32_t>(jpeg.size() + 1)).build(),
         "data size does not match the body"},
        {"other video ID", VideoFrameBuilder().videoID("11111111-2222-3333-4444-555555555555").payload(jpeg).build(),
         "video ID differs from the path"},
        {"payload no JPEG", VideoFrameBuilder().payload({1, 2, 3, 4}).build(), "payload is no decodable JPEG"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpSynchronousResponse response = post(row.body);
        EXPECT_EQ(response.statusCode, 400);
        // Guards back() below. A refused body must still have been recorded, with its reason and
        // the 400 it was answered with.
        ASSERT_GT(uploads->uploadCount(), 0u);
        EXPECT_EQ(uploads->uploads().back().brokenBecause, row.reason);
        EXPECT_EQ(uploads->uploads().back().answeredStatus, 400);
    }
}

TEST_F(UploadServerTest, UnknownStreamsFaultsAndOtherRequests) {
    const auto frame = VideoFrameBuilder().payload(jpeg).build();
    // An unregistered video ID is answered with 404, and that answer is still recorded, as
    // recorded[0].
    EXPECT_EQ(post(frame, "99999999-8888-7777-6666-555555555555").statusCode, 404);

    // Faults are queued per stream and taken one per request, in order. The first post gets 503,
    // the second a dropped connection, and the third the normal 200.
    uploads->enqueueFault(kTestVideoID, ScriptedReply::withStatus(503, "busy"));
    uploads->enqueueFault(kTestVideoID, ScriptedReply::dropConnection());
    const HttpSynchronousResponse busy = post(frame);
    EXPECT_EQ(busy.statusCode, 503);
    const HttpSynchronousResponse dropped = post(frame);
    EXPECT_TRUE(dropped.error);
    EXPECT_EQ(post(frame).statusCode, 200) << "faults are used once";
    const auto recorded = uploads->uploads();
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1].answeredStatus, 503);
    // A dropped connection records answeredStatus 0. The four records are the 404, the 503, the
    // drop and the 200.
    EXPECT_EQ(recorded[2].answeredStatus, 0);

    // After removal the same ID is also answered with 404; this becomes the fifth record.
    uploads->removeStream(kTestVideoID);
    EXPECT_EQ(post(frame).statusCode, 404);

    // What is not an upload goes to the next handler.
    commands->enqueue(ScriptedReply::withStatus(202, "command"));
    const HttpSynchronousResponse other = sendSynchronousRequest(
        HttpRequest{*URL::fromString(server.url("/QuorvelMobile/Communication")), "POST", {}, {}});
    EXPECT_EQ(other.statusCode, 202);
    // Still 5: the Communication request reached the scripted command handler and left no upload
    // record.
    EXPECT_EQ(uploads->uploadCount(), 5u);
}

}  // namespace
}  // namespace qvsdk
