/*
 * Checks the byte helpers used for video frames: fixed-width little-endian readers that work at
 * any address and sign-extend signed values, a swap of a 64-bit value's 32-bit halves, copies that
 * reverse byte order, and the conversion between a hyphenated video ID and its 16 frame bytes.
 */
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace qvsdk {
namespace {

TEST(QVSDKBinaryUtilsTest, ReadersAreLittleEndianAndSigned) {
    // One byte in front so that every multi-byte read starts at an odd address.
    const std::array<std::uint8_t, 9> bytes = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // With 0x01 as the lowest byte, two bytes read as 0x0201 and eight read as 0x0807060504030201.
    const std::uint8_t* p = bytes.data() + 1;
    EXPECT_EQ(get_uint16(p), 0x0201u);
    EXPECT_EQ(get_uint32(p), 0x04030201u);
    EXPECT_EQ(get_uint64(p), 0x0807060504030201u);
    EXPECT_EQ(get_int32(p), 0x04030201);
    EXPECT_EQ(get_int64(p), 0x0807060504030201);

    // Every width reads as 0xFF..FEFF, so each signed reader must sign-extend from its own width
    // to give -257, and one byte alone gives -1.
    const std::array<std::uint8_t, 8> high = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_uint8(high.data()), 255);
    EXPECT_EQ(get_int8(high.data()), -1);
    EXPECT_EQ(get_uint16(high.data()), 0xFEFFu);
    EXPECT_EQ(get_int16(high.data()), -257);
    EXPECT_EQ(get_uint32(high.data()), 0xFFFFFEFFu);
    EXPECT_EQ(get_int32(high.data()), -257);
    EXPECT_EQ(get_uint64(high.data()), 0xFFFFFFFFFFFFFEFFu);
    EXPECT_EQ(get_int64(high.data()), -257);
}

TEST(QVSDKBinaryUtilsTest, WordFlipExchangesHalves) {
    // The 32-bit halves trade places while the bytes inside each half keep their order.
    EXPECT_EQ(CFWordFlip(0x0000000100000002u), 0x0000000200000001u);
    EXPECT_EQ(CFWordFlip(0x89ABCDEF01234567u), 0x0123456789ABCDEFu);
    EXPECT_EQ(CFWordFlip(CFWordFlip(0xDEADBEEFCAFEF00Du)), 0xDEADBEEFCAFEF00Du);
}

TEST(QVSDKBinaryUtilsTest, ReversedCopies) {
    std::array<std::uint8_t, 9> source{};
    std::iota(source.begin(), source.end(), 1);
    // Length 0 must write nothing and 9 copies all of the source; the 0xAA fill, which is not
    // among the values 1 to 9, shows any write at or past length.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 8u, 9u}) {
        std::array<std::uint8_t, 10> destination{};
        destination.fill(0xAA);
        memCopyRev(destination.data(), source.data(), length);
        for (std::size_t i = 0; i < length; ++i) {
            EXPECT_EQ(destination[i], source[length - 1 - i]) << "length " << length << " byte " << i;
        }
        EXPECT_EQ(destination[length], 0xAA) << "length " << length << ": wrote past the end";
    }

    std::array<std::uint8_t, 8> d{};
    // Source bytes 01 02 land as 02 01, which a little-endian read gives back as 0x0102; the 4-
    // and 8-byte copies work the same way.
    memCopyRev2Bytes(d.data(), source.data());
    EXPECT_EQ(get_uint16(d.data()), 0x0102u);
    memCopyRev4Bytes(d.data(), source.data());
    EXPECT_EQ(get_uint32(d.data()), 0x01020304u);
    memCopyRev8Bytes(d.data(), source.data());
    EXPECT_EQ(get_uint64(d.data()), 0x0102030405060708u);
}

TEST(QVSDKBinaryUtilsTest, VideoIDInFrameByteOrder) {
    // The first three groups (4, 2 and 2 bytes) are stored byte-reversed, so 00112233 becomes 33
    // 22 11 00; the last two groups keep their text order.
    const VideoIDBytes expected = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(frameBytesForVideoID("00112233-4455-6677-8899-AABBCCDDEEFF"), expected);
    EXPECT_EQ(frameBytesForVideoID("00112233-4455-6677-8899-aabbccddeeff"), expected);
    EXPECT_EQ(videoIDFromFrameBytes(expected.data()), "00112233-4455-6677-8899-AABBCCDDEEFF");

    const std::string mixed = "0a1B2c3D-4e5F-6a7B-8c9D-0E1f2A3b4C5d";
    const auto bytes = frameBytesForVideoID(mixed);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(videoIDFromFrameBytes(bytes->data()), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");

    // Text without hyphens, or empty text, yields no bytes.
    EXPECT_FALSE(frameBytesForVideoID("00112233445566778899AABBCCDDEEFF"));
    EXPECT_FALSE(frameBytesForVideoID(""));
}

TEST(QVSDKBinaryUtilsTest, VideoIDsCompareIgnoringCase) {
    // Case is ignored but length is not, and two empty IDs count as equal.
    EXPECT_TRUE(videoIDsEqual("00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-aabbccddeeff"));
    EXPECT_FALSE(videoIDsEqual("00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEF0"));
    EXPECT_FALSE(videoIDsEqual("00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-AABBCCDDEEF"));
    EXPECT_TRUE(videoIDsEqual("", ""));
}

}  // namespace
}  // namespace qvsdk
