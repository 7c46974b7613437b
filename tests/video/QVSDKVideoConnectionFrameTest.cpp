/*
 * Checks how QVSDKVideoConnectionFrame and QVSDKVideoConnectionSegment read a video frame: a base
 * header of 36 bytes, optional extension blocks that the header's flag bits announce, then a
 * payload that starts at the header size and runs for the data size. Frames are built with
 * test::VideoFrameBuilder and handed either to the static checks (dataContainsCompleteFrame, data)
 * or to create(), whose getters are then compared with tables of expected values. ConsoleCapture
 * collects what the parser prints, so each case also pins down the exact console lines. The last
 * group feeds blocks and sizes that do not fit the buffer and expects nothing to be read.
 */
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/QVSDKVideoConnectionSegment.h"
#include "support/ConsoleCapture.h"
#include "support/TestJPEG.h"
#include "support/VideoFrameBuilder.h"

#include <gtest/gtest.h>

#include <functional>

namespace qvsdk {
namespace {

using test::carouselBlock;
using test::eventBlock;
using test::kTestVideoID;
using test::sizeBlock;
using test::sizedBlock;
using test::streamInfoBlock;
using Frame = QVSDKVideoConnectionFrame;
using Bytes = std::vector<std::uint8_t>;

// The ID that carousel() expects back from carouselVideoID() whenever carouselBlock(24, 3,
// kCarouselID) is the block the parser takes.
const std::string kCarouselID = "DEADBEEF-0102-0304-0506-0708090A0B0C";

// Builds a frame that declares the given header and data sizes, then pads it with zeros to
// bufferSize, or cuts it to that length, so a check sees exactly that many bytes.
Bytes headerOnly(std::uint16_t headerSize, std::uint32_t dataSize, std::size_t bufferSize) {
    Bytes frame = test::VideoFrameBuilder().headerSize(headerSize).dataSize(dataSize).build();
    frame.resize(bufferSize, 0);
    return frame;
}

// Takes the vector by value, so the caller's buffer stays whole while the returned copy is cut to
// size bytes.
Bytes truncated(Bytes data, std::size_t size) {
    data.resize(size);
    return data;
}

// ---- completeness -------------------------------------------------------------------------------

TEST(QVSDKVideoConnectionFrameTest, CompletenessNeedsMoreThanTheBaseHeaderAndTheWholeFrame) {
    // A frame counts as complete only when the buffer is longer than 36 bytes and holds at least
    // headerSize + dataSize bytes; bytes after that are ignored.
    struct Case {
        std::uint16_t headerSize;
        std::uint32_t dataSize;
        std::size_t bufferSize;
        bool complete;
    };
    // In the last case 36 + (0xFFFFFFFF - 35) is exactly 2^32, which a 32-bit sum would turn into
    // 0 and report as complete, so the false result shows the sum is taken without wrapping.
    const Case cases[] = {
        {36, 0, 36, false},  // exactly the base header is never complete
        {36, 0, 37, true},
        {40, 100, 139, false},
        {40, 100, 140, true},
        {40, 100, 500, true},  // what follows the frame does not matter
        {0, 0, 37, true},
        {0xFFFF, 0xFFFFFFFF, 4096, false},  // the sum does not wrap around
        {36, 0xFFFFFFFF - 35, 4096, false},
    };
    for (const auto& c : cases) {
        const Bytes data = headerOnly(c.headerSize, c.dataSize, c.bufferSize);
        EXPECT_EQ(Frame::dataContainsCompleteFrame(data), c.complete)
            << "header " << c.headerSize << " data " << c.dataSize << " buffer " << c.bufferSize;
    }
    // Empty and 20-byte buffers cannot even hold the base header, so they are never complete,
    // whatever their bytes say.
    EXPECT_FALSE(Frame::dataContainsCompleteFrame({}));
    EXPECT_FALSE(Frame::dataContainsCompleteFrame(Bytes(20, 0)));
}

// ---- validation ---------------------------------------------------------------------------------

TEST(QVSDKVideoConnectionFrameTest, ValidationComparesVideoIDAndBoundsHeaderSize) {
    // matches is what data() returns; message is the one console line expected, or nullptr when
    // nothing may be printed.
    struct Case {
        const char* name;
        std::optional<std::string> expected;
        std::uint16_t headerSize;
        bool matches;
        const char* message;
    };
    // The ID must be the hyphenated 8-4-4-4-12 text, with letter case ignored. Braces, missing
    // hyphens, empty text or no ID all fail. The header size may be at most 256, and the ID is
    // checked before the size.
    const Case cases[] = {
        {"same ID", kTestVideoID, 36, true, nullptr},
        {"lower-case ID", "00112233-4455-6677-8899-aabbccddeeff", 36, true, nullptr},
        {"header 256", kTestVideoID, 256, true, nullptr},
        {"header 257", kTestVideoID, 257, false, "Frame header size validation failed. Header was 257"},
        {"header 65535", kTestVideoID, 65535, false, "Frame header size validation failed. Header was 65535"},
        {"other ID", "00112233-4455-6677-8899-AABBCCDDEEF0", 36, false, "Frame video ID validation failed"},
        {"ID bytes in text order", "33221100-5544-7766-8899-AABBCCDDEEFF", 36, false,
         "Frame video ID validation failed"},
        {"no hyphens", "00112233445566778899AABBCCDDEEFF", 36, false, "Frame video ID validation failed"},
        {"braces", "{00112233-4455-6677-8899-AABBCCDDEEFF}", 36, false, "Frame video ID validation failed"},
        {"empty text", "", 36, false, "Frame video ID validation failed"},
        {"no ID", std::nullopt, 36, false, "Frame video ID validation failed"},
        // A wrong ID is reported before a wrong header size.
        {"other ID, header 300", "FFFFFFFF-4455-6677-8899-AABBCCDDEEFF", 300, false,
         "Frame video ID validation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = headerOnly(c.headerSize, 0, 400);
        // Created anew in each pass, so each case sees only the lines printed by its own call.
        test::ConsoleCapture console;
        // Turns the owned optional string into an optional view of the same text, passing nullopt
        // when the case has no ID.
        const std::optional<std::string_view> expected =
            c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
        EXPECT_EQ(Frame::data(data, expected), c.matches);
        if (c.message) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(console.lines().empty());
        }
    }
}

TEST(QVSDKVideoConnectionFrameTest, ValidationOfAShortBufferIsFalse) {
    // 35 bytes is one short of the base header, so validation fails before any field is compared.
    Bytes data = headerOnly(36, 0, 36);
    data.resize(35);
    EXPECT_FALSE(Frame::data(data, kTestVideoID));
    EXPECT_FALSE(Frame::data({}, kTestVideoID));
}

// ---- parsing: fixed header ------------------------------------------------------------------------

TEST(QVSDKVideoConnectionFrameTest, ReadsTheFixedHeader) {
    // Every fixed-header field is set to a value at the edge of its type: the largest frame number
    // and only the high flag bits.
    const Bytes data = test::VideoFrameBuilder()
                           .videoID("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d")
                           .timestampMs(1700000000123)
                           .frameNumber(0xFFFFFFFF)
                           .flags(0xFF00)
                           .build();
    test::ConsoleCapture console;
    const auto frame = Frame::create(data);
    // The ID comes back as upper-case text even though it was written in lower case.
    EXPECT_EQ(frame->videoID(), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_EQ(frame->timestamp_ms(), 1700000000123);
    EXPECT_EQ(frame->timestamp(), Frame::Date(std::chrono::milliseconds(1700000000123)));
    EXPECT_EQ(frame->frameNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(frame->headerExtensionFlags(), 0xFF00);
    // The 0xFF00 flags do not switch segmentation on; create() without the second argument leaves
    // it off.
    EXPECT_FALSE(frame->usesSegmentation());
    EXPECT_FALSE(frame->image());
    EXPECT_TRUE(console.lines().empty());  // no payload, no blocks: nothing to say
}

TEST(QVSDKVideoConnectionFrameTest, TimeStampBecomesADate) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t field;
        std::int64_t milliseconds;
        Frame::Date date;
    };
    // The 64-bit field is read as a signed millisecond count, so 0xFFFFFFFFFFFFFFFF is -1 ms.
    // Values the clock cannot hold clamp to Date::max() or Date::min() instead of overflowing.
    const Case cases[] = {
        {1500, 1500, Frame::Date(milliseconds(1500))},
        {0, 0, Frame::Date()},
        {0xFFFFFFFFFFFFFFFF, -1, Frame::Date(milliseconds(-1))},
        // Beyond the clock's range the date stands at its ends.
        {0x7FFFFFFFFFFFFFFF, INT64_MAX, Frame::Date::max()},
        {0x8000000000000000, INT64_MIN, Frame::Date::min()},
    };
    for (const auto& c : cases) {
        const auto frame = Frame::create(test::VideoFrameBuilder().timestampMs(c.field).build());
        EXPECT_EQ(frame->timestamp_ms(), c.milliseconds);
        EXPECT_EQ(frame->timestamp(), c.date) << c.field;
    }
    const auto frame = Frame::create(test::VideoFrameBuilder().timestampMs(1500).build());
    // 1500 ms must come out as 1.5 seconds, so the date keeps its sub-second part.
    EXPECT_EQ(std::chrono::duration<double>(frame->timestamp().time_since_epoch()).count(), 1.5);
}

// ---- parsing: extension blocks ------------------------------------------------------------------

// Everything a parse yields apart from the fixed header and the image. The setters describe what
// a case expects beyond the all-zero frame.
struct Parsed {
    Size sourceSize;
    EdgeInsets sourceCrop;
    Size destinationSize;
    std::uint64_t resamplingTag = 0;
    // Index 0 holds the current events and index 1 the changed events, matching the order of
    // eventBlock's arguments.
    std::uint32_t live[2] = {0, 0};
    std::uint32_t playback[2] = {0, 0};
    std::optional<std::string> carouselVideoID;
    std::optional<std::string> segmentationDataType;
    bool image = false;
    // Every line the parse printed, in order; carousel() puts its two lines first.
    std::vector<std::string> console;

    // Defined below once kSizeBlock's values are fixed, so the expected numbers sit next to the
    // block they come from.
    Parsed& sized();  // the values of kSizeBlock
    Parsed& liveEvents(std::uint32_t current, std::uint32_t changed) {
        live[0] = current;
        live[1] = changed;
        return *this;
    }
    Parsed& playbackEvents(std::uint32_t current, std::uint32_t changed) {
        playback[0] = current;
        playback[1] = changed;
        return *this;
    }
    Parsed& carousel();  // carouselBlock(24, 3, kCarouselID)
    Parsed& dataType(std::string type) {
        segmentationDataType = std::move(type);
        return *this;
    }
    Parsed& decoded() {
        image = true;
        return *this;
    }
};

// Collects every getter of a parsed frame in one value, so a frame and a segment made from the
// same bytes can be compared field by field.
Parsed parsedFrom(const Frame& frame, const test::ConsoleCapture& console) {
    Parsed p;
    p.sourceSize = frame.sourceSize();
    p.sourceCrop = frame.sourceCrop();
    p.destinationSize = frame.destinationSize();
    p.resamplingTag = frame.resamplingTag();
    p.live[0] = frame.currentLiveEvents();
    p.live[1] = frame.changedLiveEvents();
    p.playback[0] = frame.currentPlaybackEvents();
    p.playback[1] = frame.changedPlaybackEvents();
    p.carouselVideoID = frame.carouselVideoID();
    p.segmentationDataType = frame.segmentationDataType();
    p.image = frame.image() != nullptr;
    p.console = console.lines();
    return p;
}

// A 48-byte block: source 1920x1080, crop edges 10, 20, 110, 70, destination 640x360, resampling
// tag 7. It ends at offset 36 + 48 = 84 when it is the first block.
const Bytes kSizeBlock = sizeBlock(1920, 1080, 10, 20, 110, 70, 640, 360, 7);
// A decodable 16x8 JPEG, used wherever a case needs image() to be set.
const Bytes kJPEG = test::makeTestJPEG(16, 8);

struct BlockCase {
    const char* name;
    // Returns a builder rather than bytes; the test calls build() on it in each pass.
    std::function<test::VideoFrameBuilder()> frame;
    bool usesSegmentation;
    Parsed expected;
};

// The size block gives crop edges as left 10, top 20, right 110, bottom 70, and the insets hold
// them as top, left, bottom, right, which yields {20, 10, 70, 110}.
Parsed& Parsed::sized() {
    sourceSize = {1920, 1080};
    sourceCrop = {20, 10, 70, 110};
    destinationSize = {640, 360};
    resamplingTag = 7;
    return *this;
}

Parsed& Parsed::carousel() {
    carouselVideoID = kCarouselID;
    // Parsing a carousel block prints its size and version. They are put at the front because the
    // decoded-image cases print nothing after them.
    console.insert(console.begin(), {"size: 24", "version: 3"});
    return *this;
}

// Flag bits used here: 0x0001 size, 0x0002 live events, 0x0004 playback events, 0x0040 stream
// info, 0x0080 carousel. When segmentation is on, blocks 0x0008, 0x0010 and 0x0020 are stepped
// over.
const BlockCase kBlockCases[] = {
    {"no blocks", [] { return test::VideoFrameBuilder(); }, false, Parsed()},
    {"size block",
     [] { return test::VideoFrameBuilder().flags(0x0001).block(kSizeBlock); },
     false,
     Parsed().sized()},
    {"live events",
     [] { return test::VideoFrameBuilder().flags(0x0002).block(eventBlock(0x11, 0x22)); },
     false,
     Parsed().liveEvents(0x11, 0x22)},
    {"playback events",
     [] { return test::VideoFrameBuilder().flags(0x0004).block(eventBlock(0x33, 0x44)); },
     false,
     Parsed().playbackEvents(0x33, 0x44)},
    {"size and both event blocks, header larger than they need, JPEG at the header size",
     [] {
         // 36 + 48 + 8 + 8 = 100 bytes of blocks plus 20 spare bytes gives a header size of 120,
         // so the JPEG must be read at offset 120, not right after the last block.
         return test::VideoFrameBuilder()
             .flags(0x0007)
             .block(kSizeBlock)
             .block(eventBlock(1, 2))
             .block(eventBlock(3, 4))
             .headerSize(36 + 48 + 8 + 8 + 20)
             .payload(kJPEG);
     },
     false,
     Parsed().sized().liveEvents(1, 2).playbackEvents(3, 4).decoded()},
    {"carousel alone at offset 36",
     [] { return test::VideoFrameBuilder().flags(0x0080).block(carouselBlock(24, 3, kCarouselID)); },
     false,
     Parsed().carousel()},
    {"carousel after the event blocks",
     [] {
         // Flags 0x0086 announce the two event blocks and the carousel, so the carousel is read at
         // 36 + 8 + 8 = 52.
         return test::VideoFrameBuilder()
             .flags(0x0086)
             .block(eventBlock(5, 6))
             .block(eventBlock(7, 8))
             .block(carouselBlock(24, 3, kCarouselID))
             .payload(kJPEG);
     },
     false,
     Parsed().liveEvents(5, 6).playbackEvents(7, 8).carousel().decoded()},
    {"without segmentation the carousel is read where block 0x0008 stands",
     [] {
         // Without segmentation, block 0x0008 is not stepped over, so the first block after the
         // base header is taken as the carousel and the second one is never read.
         return test::VideoFrameBuilder()
             .flags(0x0088)
             .block(carouselBlock(24, 3, kCarouselID))  // what the parser takes as the carousel
             .block(carouselBlock(99, 99, kTestVideoID));
     },
     false,
     Parsed().carousel()},
    {"flag bits without blocks are ignored",
     [] { return test::VideoFrameBuilder().flags(0xFF00).payload(kJPEG); },
     false,
     Parsed().decoded()},
    {"segmentation: blocks 0x0008 to 0x0040 passed over, JSON payload not decoded",
     [] {
         // Blocks in flag-bit order: the sized block (length 12), 8 bytes for 0x0010, and 48 bytes
         // for 0x0020 are passed over, then stream info and carousel follow. Because the data type
         // is exactly "JSON", the payload is kept and not decoded.
         return test::VideoFrameBuilder()
             .flags(0x00FF)
             .block(kSizeBlock)
             .block(eventBlock(1, 2))
             .block(eventBlock(3, 4))
             .block(sizedBlock(12))
             .block(Bytes(8, 0xEE))
             .block(Bytes(48, 0xEE))
             .block(streamInfoBlock("JSON"))
             .block(carouselBlock(24, 3, kCarouselID))
             .payload(Bytes{'{', '}'});
     },
     true,
     Parsed().sized().liveEvents(1, 2).playbackEvents(3, 4).dataType("JSON").carousel()},
    {"segmentation: other data types are decoded as images",
     [] { return test::VideoFrameBuilder().flags(0x0040).block(streamInfoBlock("json")).payload(kJPEG); },
     true,
     Parsed().dataType("json").decoded()},
    {"segmentation: a data type filling all 32 bytes",
     [] { return test::VideoFrameBuilder().flags(0x0040).block(streamInfoBlock(std::string(32, 'x'))); },
     true,
     Parsed().dataType(std::string(32, 'x'))},
    {"segmentation: sized block of length 0 moves nothing",
     [] {
         // A length of 0 leaves the read position on the sized block itself, so the stream info is
         // read starting at the sized block.
         return test::VideoFrameBuilder().flags(0x0048).block(sizedBlock(0)).block(streamInfoBlock("JSON"));
     },
     true,
     // The stream info is read where the sized block stands: its 20 skipped bytes start there.
     Parsed().dataType("\xEE\xEE\xEE\xEEJSON")},
    {"without segmentation the stream info is not read",
     [] { return test::VideoFrameBuilder().flags(0x0040).block(streamInfoBlock("JSON")).payload(kJPEG); },
     false,
     Parsed().decoded()},
};

// Each case is parsed twice, as a frame and as a segment, each with its own console capture.
TEST(QVSDKVideoConnectionFrameTest, ReadsTheBlocksItsFlagsAnnounce) {
    for (const auto& c : kBlockCases) {
        SCOPED_TRACE(c.name);
        const Bytes data = c.frame().build();
        test::ConsoleCapture console;
        // usesSegmentation must be passed to create(); the same bytes give different results with
        // and without it.
        const auto frame = Frame::create(data, c.usesSegmentation);
        const Parsed p = parsedFrom(*frame, console);
        EXPECT_EQ(p.sourceSize, c.expected.sourceSize);
        EXPECT_EQ(p.sourceCrop, c.expected.sourceCrop);
        EXPECT_EQ(p.destinationSize, c.expected.destinationSize);
        EXPECT_EQ(p.resamplingTag, c.expected.resamplingTag);
        EXPECT_EQ(p.live[0], c.expected.live[0]);
        EXPECT_EQ(p.live[1], c.expected.live[1]);
        EXPECT_EQ(p.playback[0], c.expected.playback[0]);
        EXPECT_EQ(p.playback[1], c.expected.playback[1]);
        EXPECT_EQ(p.carouselVideoID, c.expected.carouselVideoID);
        EXPECT_EQ(p.segmentationDataType, c.expected.segmentationDataType);
        EXPECT_EQ(p.image, c.expected.image);
        EXPECT_EQ(p.console, c.expected.console);
        EXPECT_EQ(frame->usesSegmentation(), c.usesSegmentation);

        // The segment subclass parses the same way.
        test::ConsoleCapture segmentConsole;
        // The segment must agree with the frame on every compared field and print the same lines.
        // Its segmentData() stays null because parsing never fills it.
        const auto segment = QVSDKVideoConnectionSegment::create(data, c.usesSegmentation);
        const Parsed s = parsedFrom(*segment, segmentConsole);
        EXPECT_EQ(s.carouselVideoID, p.carouselVideoID);
        EXPECT_EQ(s.segmentationDataType, p.segmentationDataType);
        EXPECT_EQ(s.sourceCrop, p.sourceCrop);
        EXPECT_EQ(s.image, p.image);
        EXPECT_EQ(s.console, p.console);
        EXPECT_TRUE(segment->segmentData().is_null());
    }
}

TEST(QVSDKVideoConnectionFrameTest, QueriesFollowFlagsAndFields) {
    // Built with no blocks at all: the has-queries answer from flag bits 0x01, 0x02, 0x04, 0x40
    // and 0x80 alone.
    const auto frame = Frame::create(test::VideoFrameBuilder().flags(0x00C7).build());
    EXPECT_TRUE(frame->hasSizeInformation());
    EXPECT_TRUE(frame->hasLiveInformation());
    EXPECT_TRUE(frame->hasPlaybackInformation());
    EXPECT_TRUE(frame->hasFrameHeaderStreamInfo());
    EXPECT_TRUE(frame->hasCarouselInformation());
    // 0xFF38 sets every bit except those five, so all five queries are false.
    const auto none = Frame::create(test::VideoFrameBuilder().flags(0xFF38).build());
    EXPECT_FALSE(none->hasSizeInformation());
    EXPECT_FALSE(none->hasLiveInformation());
    EXPECT_FALSE(none->hasPlaybackInformation());
    EXPECT_FALSE(none->hasFrameHeaderStreamInfo());
    EXPECT_FALSE(none->hasCarouselInformation());

    // Crop left 10, top 20, right 110, bottom 70.
    const auto sized = Frame::create(test::VideoFrameBuilder().flags(0x0001).block(kSizeBlock).build());
    // The source rect is the crop turned into origin and size: (10, 20) and 110 - 10 = 100 by 70 -
    // 20 = 50.
    EXPECT_EQ(sized->sourceRect(), (Rect{{10, 20}, {100, 50}}));
    EXPECT_EQ(sized->sourceCrop(), (EdgeInsets{20, 10, 70, 110}));

    // Only the exact text "JSON" marks a segmented stream.
    for (auto [type, segmented] : {std::pair<std::optional<std::string>, bool>{"JSON", true},
                                   {"json", false}, {"JSON ", false}, {"", false}, {std::nullopt, false}}) {
        // isSegmentedStream compares the stored type as exact text; case, trailing spaces and an
        // empty string all make it false.
        frame->setSegmentationDataType(type);
        EXPECT_EQ(frame->isSegmentedStream(), segmented) << type.value_or("(none)");
    }
}

TEST(QVSDKVideoConnectionFrameTest, WritableFieldsKeepWhatIsSet) {
    // Created without segmentation and with an all-zero header, so every value checked below comes
    // from a setter.
    const auto segment = QVSDKVideoConnectionSegment::create(test::VideoFrameBuilder().build());
    const Frame::Date date(std::chrono::seconds(42));
    segment->setTimestamp(date);
    segment->setUsesSegmentation(true);
    segment->setCarouselVideoID(kCarouselID);
    segment->setSegmentationDataType("JSON");
    segment->setSegmentData({{"segments", nlohmann::json::array({1, 2})}});
    auto image = Image::create(1, 1, {1, 2, 3, 4});
    segment->setImage(image);
    EXPECT_EQ(segment->timestamp(), date);
    // setTimestamp changes the date only; timestamp_ms() keeps the value read from the header.
    EXPECT_EQ(segment->timestamp_ms(), 0);  // the field as read stays
    EXPECT_TRUE(segment->usesSegmentation());
    EXPECT_EQ(segment->carouselVideoID(), kCarouselID);
    EXPECT_TRUE(segment->isSegmentedStream());
    EXPECT_EQ(segment->segmentData()["segments"][1], 2);
    EXPECT_EQ(segment->image(), image);
}

// ---- parsing: payload ----------------------------------------------------------------------------

TEST(QVSDKVideoConnectionFrameTest, PayloadIsDecodedFromTheHeaderSizeOffset) {
    const Bytes data = test::VideoFrameBuilder().headerSize(100).payload(kJPEG).build();
    Bytes followed = data;
    // Extra bytes after the frame stand for a following frame. The decoder must take only dataSize
    // bytes from offset 100.
    followed.insert(followed.end(), 50, 0xAB);  // the next frame's bytes are not the payload's
    // The cast makes both pointers const Bytes* so the braced list has a single element type.
    for (const Bytes* buffer : {&data, static_cast<const Bytes*>(&followed)}) {
        test::ConsoleCapture console;
        const auto frame = Frame::create(*buffer);
        ASSERT_TRUE(frame->image());
        EXPECT_EQ(frame->image()->width(), 16u);
        EXPECT_EQ(frame->image()->height(), 8u);
        EXPECT_TRUE(console.lines().empty());
    }
}

TEST(QVSDKVideoConnectionFrameTest, PayloadProblemsAreReportedOnTheConsole) {
    const std::string id = kTestVideoID;
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::string> console;
    };
    const Bytes frame = test::VideoFrameBuilder().payload(kJPEG).build();
    // A data size of 0 is silent. Undecodable payloads print two lines, both naming the video ID.
    // A buffer shorter than headerSize + dataSize prints one line, because create() does not
    // repeat the completeness check first.
    const Case cases[] = {
        {"data size 0", test::VideoFrameBuilder().build(), {}},
        {"not an image",
         test::VideoFrameBuilder().payload({'h', 'e', 'l', 'l', 'o'}).build(),
         {"Video " + id + " got invalid image",
          "Video " + id + " image not decoded: the JPEG does not decode: Not a JPEG file: starts with 0x68 0x65"}},
        {"a JPEG whose data ends early",
         test::VideoFrameBuilder().payload(truncated(kJPEG, kJPEG.size() - 12)).build(),
         {"Video " + id + " got invalid image",
          "Video " + id + " image not decoded: the JPEG data ends before its last scan line"}},
        {"buffer ends inside the payload",
         truncated(frame, frame.size() - 1),
         {"Video " + id + " got too little data although previos check indicated it should be enough?!"}},
        {"buffer ends before the header size",
         test::VideoFrameBuilder().headerSize(200).dataSize(10).build(),
         {"Video " + id + " got too little data although previos check indicated it should be enough?!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ConsoleCapture console;
        // Every case must end without an image, whatever it printed.
        const auto frame = Frame::create(c.data);
        EXPECT_FALSE(frame->image());
        EXPECT_EQ(console.lines(), c.console);
    }
}

// ---- hostile frames -----------------------------------------------------------------------------

// Each frame below is handed over in a buffer of exactly its own size, so a read past any block or
// past the buffer shows up in the sanitizer build.
TEST(QVSDKVideoConnectionFrameTest, BlocksThatDoNotFitTheHeaderAreNotRead) {
    struct Case {
        const char* name;
        Bytes data;
        bool usesSegmentation;
    };
    // Each case breaks a different limit: blocks past the header size, a header size below 36 or
    // above the buffer size, a sized-block length of 0xFFFFFFFF, a length word with only 2 bytes
    // of room before offset 38, and buffers too short for the base header.
    const Case cases[] = {
        {"all flags, header size 36",
         test::VideoFrameBuilder().flags(0xFFFF).headerSize(36).build(), false},
        {"all flags, header size 36, segmentation",
         test::VideoFrameBuilder().flags(0xFFFF).headerSize(36).build(), true},
        {"size block announced, header ends 1 byte early",
         test::VideoFrameBuilder().flags(0x0003).block(kSizeBlock).block(eventBlock(1, 2)).headerSize(83).build(),
         false},
        {"header size below 36", test::VideoFrameBuilder().flags(0x0087).block(kSizeBlock).headerSize(20).build(),
         false},
        {"header size 0, payload", test::VideoFrameBuilder().flags(0x0001).headerSize(0).dataSize(36).build(), false},
        {"header size beyond the buffer",
         truncated(test::VideoFrameBuilder().flags(0x0001).block(kSizeBlock).build(), 60), false},
        {"sized block longer than the header",
         test::VideoFrameBuilder()
             .flags(0x00C8)
             .block(Bytes{0xFF, 0xFF, 0xFF, 0xFF})
             .block(streamInfoBlock("JSON"))
             .block(carouselBlock(24, 3, kCarouselID))
             .build(),
         true},
        {"sized block whose length word does not fit",
         test::VideoFrameBuilder().flags(0x0048).headerSize(38).build(), true},
        {"buffer shorter than the base header", Bytes(20, 0xFF), false},
        {"empty buffer", Bytes{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ConsoleCapture quiet;
        // The span hands over exactly the vector's bytes. Every field must keep its zero or empty
        // default, showing that no announced block was read.
        const auto frame = Frame::create(std::span(c.data), c.usesSegmentation);
        EXPECT_EQ(frame->sourceSize(), Size{});
        EXPECT_EQ(frame->sourceCrop(), EdgeInsets{});
        EXPECT_EQ(frame->currentLiveEvents(), 0u);
        EXPECT_EQ(frame->changedLiveEvents(), 0u);
        EXPECT_FALSE(frame->carouselVideoID());
        EXPECT_FALSE(frame->segmentationDataType());
        EXPECT_FALSE(frame->image());
    }
}

TEST(QVSDKVideoConnectionFrameTest, ShortBufferReadsAsZeroBytes) {
    // Bytes missing from a short buffer read as zeros. The first ID group shows that the first
    // four bytes are read least significant first.
    const auto frame = Frame::create(Bytes{0x01, 0x02, 0x03});
    EXPECT_EQ(frame->videoID(), "00030201-0000-0000-0000-000000000000");
    EXPECT_EQ(frame->timestamp_ms(), 0);
    EXPECT_EQ(frame->headerExtensionFlags(), 0);
}

TEST(QVSDKVideoConnectionFrameTest, BlocksInsideAShortHeaderAreStillRead) {
    // The header ends after the size block: the announced event block does not fit and is not read,
    // but the size block is.
    const Bytes data =
        test::VideoFrameBuilder().flags(0x0003).block(kSizeBlock).block(eventBlock(1, 2)).headerSize(84).build();
    // A header size of 84 is exactly 36 plus the 48-byte size block, so that block fits and the
    // event block at 84 to 92 does not.
    const auto frame = Frame::create(data);
    EXPECT_EQ(frame->sourceSize(), (Size{1920, 1080}));
    EXPECT_EQ(frame->currentLiveEvents(), 0u);
}

}  // namespace
}  // namespace qvsdk
