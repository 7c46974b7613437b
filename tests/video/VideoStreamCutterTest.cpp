/*
 * Tests VideoStreamCutter, which takes the bytes of a video answer read by read, parses the HTTP
 * header, then cuts frames and reports both to a Receiver. Recorder turns each callback into a
 * text event, and feed drives the cutter read by read. The cases cover read sizes, the header's
 * length bound, resynchronising on the video ID after bytes that fail validation, the buffer's
 * kept tail and capacity, and receivers that clear or reset the cutter from inside a callback.
 */
#include "qvsdk/video/detail/VideoStreamCutter.h"
#include "support/ConsoleCapture.h"
#include "support/VideoFrameBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qvsdk {
namespace {

using test::kTestVideoID;
using Bytes = std::vector<std::uint8_t>;

// Two header lines ended by an empty line, which is why every test expects "header:2".
const std::string kHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
const std::string kOtherVideoID = "99999999-8888-7777-6666-555555555555";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// With no payload the built frame is 36 bytes, as a later test asserts; the data size the cutter
// reports equals payloadSize.
Bytes frame(std::uint32_t number, std::size_t payloadSize = 20) {
    return test::VideoFrameBuilder().frameNumber(number).payload(Bytes(payloadSize, 0xAB)).build();
}

// Concatenates the parts in order, so several frames, or bad bytes and a frame, arrive in a single
// read.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

/// Records what the cutter finds: "header:<n lines>" and "frame:<frame number>/<data size>".
class Recorder : public VideoStreamCutter::Receiver {
public:
    // The lines are kept for checking their trimmed text; onHeader runs last, inside the cutter's
    // own call, which lets a test reset the cutter mid-parse.
    void headerEnded(const std::vector<std::string>& headerLines) override {
        events.push_back("header:" + std::to_string(headerLines.size()));
        lines = headerLines;
        if (onHeader) {
            onHeader();
        }
    }
    void frameCut(std::span<const std::uint8_t> bytes, std::uint32_t dataSize) override {
        // Bytes 24 to 27 of a cut frame hold its frame number, least significant first; the top
        // byte is widened before the shift by 24 so a value of 0x80 or more stays within unsigned
        // 32 bits, e.g. 01 FF FF FF gives 4294967041.
        const std::uint32_t number = bytes[24] | bytes[25] << 8 | bytes[26] << 16 | std::uint32_t{bytes[27]} << 24;
        events.push_back("frame:" + std::to_string(number) + "/" + std::to_string(dataSize));
        if (onFrame) {
            onFrame();
        }
    }

    std::vector<std::string> events;
    std::vector<std::string> lines;
    // Empty unless a test sets them to clear or reset the cutter from inside a callback.
    std::function<void()> onHeader;
    std::function<void()> onFrame;
};

/// Feeds `reads` one after the other as the connection does: append, the header while it lasts,
/// then the frames. Checks after every read that what is kept stays within its bound.
void feed(VideoStreamCutter& cutter, Recorder& recorder, const std::vector<Bytes>& reads) {
    for (const Bytes& read : reads) {
        cutter.append(read);
        // A refused header fails here; an ASSERT inside a helper returns from feed only, and the
        // test goes on to its own checks.
        if (!cutter.httpHeaderParsed()) {
            ASSERT_TRUE(cutter.searchAndParseHeader(recorder));
        }
        // Checked again rather than with else: the read that ends the header may carry frames too,
        // and they are cut in the same pass.
        if (cutter.httpHeaderParsed()) {
            cutter.searchAndParseChunk(recorder);
        }
        // While searching for the video ID the cutter keeps only a short tail, however much
        // unmatched data arrives.
        if (cutter.searchPending()) {
            EXPECT_LE(cutter.responseData().size(), VideoStreamCutter::kPatternSize);
        }
    }
}

/// `bytes` cut into reads of `size`.
std::vector<Bytes> reads(const Bytes& bytes, std::size_t size) {
    std::vector<Bytes> pieces;
    // The last piece is shorter when size does not divide the total: 100 bytes in reads of 36 give
    // 36, 36 and 28.
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        pieces.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
    }
    return pieces;
}

TEST(VideoStreamCutterTest, HeaderAndFramesAreCutTheSameWhateverTheReadSize) {
    const Bytes stream = join({bytesOf(kHeader), frame(1), frame(2, 0), frame(3, 700)});
    // One byte, a few bytes, exactly one empty frame's 36 bytes, a size larger than the small
    // frames, and the whole stream at once must all cut identically.
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{36}, std::size_t{512}, stream.size()}) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        VideoStreamCutter cutter(kTestVideoID);
        Recorder recorder;
        feed(cutter, recorder, reads(stream, size));
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:1/20", "frame:2/0", "frame:3/700"}));
        EXPECT_EQ(recorder.lines,
                  (std::vector<std::string>{"HTTP/1.0 200 OK", "Content-Type: application/octet-stream"}));
        EXPECT_TRUE(cutter.responseData().empty());
    }
}

TEST(VideoStreamCutterTest, HeaderLinesAreTrimmedAndALineIsTakenOnlyOnceItsLineEndArrived) {
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    // The first line's "\r" and "\n" come in separate reads; leading spaces and the trailing tab
    // are trimmed, and each non-ASCII byte shows as "?", as the expectation spells out.
    feed(cutter, recorder, {bytesOf("  HTTP/1.0 200 OK\t\r"), bytesOf("\nX: \xC3\xA9\r\n")});
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(cutter.headerLines(), (std::vector<std::string>{"HTTP/1.0 200 OK", "X: ??"}));
    // Only the empty line completes the header, and only then is it reported.
    feed(cutter, recorder, {bytesOf("\r\n")});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2"}));
}

TEST(VideoStreamCutterTest, AHeaderThatNeverEndsIsRefusedOnceItOutgrowsItsBound) {
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    // Exactly kMaximumAnswerHeaderLength bytes without a line end are still accepted; one byte
    // more is refused.
    cutter.append(Bytes(VideoStreamCutter::kMaximumAnswerHeaderLength, 'a'));
    EXPECT_TRUE(cutter.searchAndParseHeader(recorder));
    cutter.append(Bytes(1, 'a'));
    EXPECT_FALSE(cutter.searchAndParseHeader(recorder));

    // Many short lines count as well.
    VideoStreamCutter lines(kTestVideoID);
    bool withinBound = true;
    // Each complete line is four bytes and the loop ends at the first refusal, so the bound must
    // be reached by complete lines counting toward it.
    for (std::size_t i = 0; withinBound && i < VideoStreamCutter::kMaximumAnswerHeaderLength; ++i) {
        lines.append(bytesOf("ab\r\n"));
        withinBound = lines.searchAndParseHeader(recorder);
    }
    EXPECT_FALSE(withinBound);
    EXPECT_TRUE(recorder.events.empty());
}

/// The resynchronisation cases: what stands before a good frame, the console lines, and what is
/// delivered.
TEST(VideoStreamCutterTest, ResynchronisesOnTheVideoIDAfterBytesThatDoNotValidate) {
    const Bytes foreign = test::VideoFrameBuilder().videoID(kOtherVideoID).frameNumber(9).payload(Bytes(40, 1)).build();
    const Bytes header300 = test::VideoFrameBuilder().frameNumber(8).headerSize(300).payload(Bytes(10, 1)).build();
    const Bytes zeroLength = test::VideoFrameBuilder().frameNumber(7).headerSize(0).dataSize(0).build();
    const Bytes enormous =
        test::VideoFrameBuilder().frameNumber(6).dataSize(VideoStreamCutter::kMaximumFrameDataSize + 1).build();
    struct Case {
        const char* name;
        Bytes before;
        std::vector<std::string> validationLines;
    };
    // Each case stands before two good frames; the expected console lines are the case's own, then
    // two resync lines whose distance is the case's byte count, e.g. 10 for ten garbage bytes.
    const std::vector<Case> cases = {
        {"ten garbage bytes", Bytes(10, 0x5A), {"Frame video ID validation failed"}},
        {"three garbage bytes", Bytes(3, 0x00), {"Frame video ID validation failed"}},
        {"a frame of another stream", foreign, {"Frame video ID validation failed"}},
        {"header size 300", header300, {"Frame header size validation failed. Header was 300"}},
        {"header and data size 0", zeroLength, {}},
        {"a data size above the bound", enormous, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConsoleCapture console;
        VideoStreamCutter cutter(kTestVideoID);
        Recorder recorder;
        feed(cutter, recorder, {bytesOf(kHeader), join({c.before, frame(1), frame(2)})});
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:1/20", "frame:2/20"}));
        std::vector<std::string> expected = c.validationLines;
        expected.push_back("Data contains invalid video ID!");
        expected.push_back("Correct video ID in broken video stream found " + std::to_string(c.before.size()) +
                           " bytes away!");
        EXPECT_EQ(console.lines(), expected);
        EXPECT_FALSE(cutter.searchPending());
    }
}

TEST(VideoStreamCutterTest, AGarbledFrontIsJudgedAtOnceInsteadOfWaitingForTheSizeItSeemsToAnnounce) {
    // Shifted by three garbage bytes, the frame number's top bytes stand where a data size is read:
    // a cutter that waited for that many bytes before judging the front would stall for good.
    const Bytes garbage = {0x01, 0x02, 0x03};
    // 0xFFFFFF01 decodes as 4294967041, the number the expected event shows.
    const Bytes good = test::VideoFrameBuilder().frameNumber(0xFFFFFF01).payload(Bytes(20, 0xAB)).build();
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    test::ConsoleCapture console;
    feed(cutter, recorder, {bytesOf(kHeader), join({garbage, good})});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:4294967041/20"}));
}

TEST(VideoStreamCutterTest, ASearchKeepsSixteenBytesAndFindsAVideoIDSplitAcrossTwoReads) {
    // 600 bytes without the video ID, the first half of the next frame's video ID at their end.
    const Bytes next = frame(1);
    Bytes first(600, 0x11);
    first.insert(first.end(), next.begin(), next.begin() + 8);
    const Bytes second(next.begin() + 8, next.end());

    test::ConsoleCapture console;
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    feed(cutter, recorder, {bytesOf(kHeader), first});
    EXPECT_TRUE(cutter.searchPending());
    // The kept tail is 8 filler bytes and then the first 8 bytes of the next frame, which is why
    // the resync later reports the ID 8 bytes away.
    EXPECT_EQ(cutter.responseData(), Bytes(first.end() - 16, first.end()));
    feed(cutter, recorder, {second});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:1/20"}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Frame video ID validation failed",
                                                         "Data contains invalid video ID!",
                                                         "Correct video ID in broken video stream found 8 bytes away!"}));
}

TEST(VideoStreamCutterTest, ALargeFrameGivesItsMemoryBackOnceItHasGone) {
    // One frame of the largest size, then the first half of an ordinary one.
    const Bytes large = frame(1, VideoStreamCutter::kMaximumFrameDataSize);
    const Bytes next = frame(2);
    const Bytes half(next.begin(), next.begin() + 20);
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    // The stream in 64 KiB reads; the large frame's data size, kMaximumFrameDataSize, shows in the
    // event as 33554432.
    feed(cutter, recorder, reads(join({bytesOf(kHeader), large, half}), 64 * 1024));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:1/33554432"}));
    EXPECT_EQ(cutter.responseData(), half);
    // Once the large frame is delivered, capacity falls back to at most kRetainedCapacity while
    // the 20 kept bytes stay.
    EXPECT_LE(cutter.responseData().capacity(), VideoStreamCutter::kRetainedCapacity);
    // What was kept is the start of the next frame.
    feed(cutter, recorder, {Bytes(next.begin() + 20, next.end())});
    EXPECT_EQ(recorder.events.back(), "frame:2/20");
}

TEST(VideoStreamCutterTest, OrdinaryFramesKeepTheRoomTheyNeed) {
    // Frames below the retained room grow the buffer once rather than once per frame.
    const Bytes ordinary = frame(1, VideoStreamCutter::kRetainedCapacity / 2);
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    feed(cutter, recorder, {bytesOf(kHeader)});
    feed(cutter, recorder, reads(ordinary, 512));
    const std::size_t capacity = cutter.responseData().capacity();
    EXPECT_GE(capacity, ordinary.size());
    feed(cutter, recorder, reads(ordinary, 512));
    // The second frame neither regrows nor shrinks the buffer; three events are the header and two
    // frames.
    EXPECT_EQ(cutter.responseData().capacity(), capacity);
    EXPECT_EQ(recorder.events.size(), 3u);
}

TEST(VideoStreamCutterTest, AFrameOfExactlyTheBaseHeaderIsDeliveredWithoutWaitingForAnotherByte) {
    const Bytes headerOnly = frame(4, 0);
    // A frame that is only its 36-byte header, data size 0, must be cut as soon as those bytes are
    // in.
    ASSERT_EQ(headerOnly.size(), 36u);
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    feed(cutter, recorder, {bytesOf(kHeader), headerOnly});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:4/0"}));
}

TEST(VideoStreamCutterTest, AVideoIDThatIsNoGUIDNeverValidatesAndKeepsOnlySixteenBytes) {
    // A video ID that is no GUID matches no frame, so every frame is skipped and the search stays
    // pending on a 16-byte tail.
    VideoStreamCutter cutter("not-a-guid");
    Recorder recorder;
    feed(cutter, recorder, {bytesOf(kHeader), join({frame(1), frame(2)}), frame(3)});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2"}));
    EXPECT_TRUE(cutter.searchPending());
    EXPECT_EQ(cutter.responseData().size(), 16u);
}

TEST(VideoStreamCutterTest, AReceiverThatResetsTheCutterStopsItAtOnce) {
    VideoStreamCutter cutter(kTestVideoID);
    Recorder recorder;
    // Clearing inside frameCut must end the loop before frame 2 and leave no bytes behind.
    recorder.onFrame = [&] { cutter.clear(); };
    feed(cutter, recorder, {bytesOf(kHeader), join({frame(1), frame(2)})});
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"header:2", "frame:1/20"}));
    EXPECT_TRUE(cutter.responseData().empty());

    VideoStreamCutter second(kTestVideoID);
    Recorder early;
    // Resetting inside headerEnded drops the second header in the same read; feed then skips chunk
    // parsing since httpHeaderParsed is false.
    early.onHeader = [&] { second.reset(); };
    feed(second, early, {join({bytesOf(kHeader), bytesOf(kHeader)})});
    EXPECT_EQ(early.events, (std::vector<std::string>{"header:2"}));
    EXPECT_FALSE(second.httpHeaderParsed());
}

}  // namespace
}  // namespace qvsdk
