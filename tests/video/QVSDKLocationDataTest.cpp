// The location block: how a fix becomes its fields, and its bytes on the wire.

#include "qvsdk/video/QVSDKLocationData.h"

#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qvsdk::test {
namespace {

// Sets every accuracy, speed and course explicitly, so each case states which values must count as
// missing; the timestamp keeps its default.
LocationFix fix(double latitude, double longitude, double altitude, double horizontal, double vertical, double speed,
                double course) {
    LocationFix made;
    made.coordinate = {latitude, longitude};
    made.altitude = altitude;
    made.horizontalAccuracy = horizontal;
    made.verticalAccuracy = vertical;
    made.speed = speed;
    made.course = course;
    return made;
}

// A new block holds only its size, 48, in the first field; every other field is zero, so the byte
// form is 48 followed by 47 zero bytes.
TEST(QVSDKLocationDataTest, NewBlockIsZeroedWithItsSize) {
    const auto data = QVSDKLocationData::create();
    QVSDKLocationHeader expected;
    expected.headerSize = 48;
    EXPECT_EQ(data->locationHeader(), expected);
    EXPECT_EQ(data->locationHeaderSize(), 48u);
    EXPECT_FALSE(data->hasValidLocation());
    std::vector<std::uint8_t> bytes(48, 0);
    bytes[0] = 48;
    EXPECT_EQ(data->locationHeaderData(), bytes);
}

TEST(QVSDKLocationDataTest, FixBecomesScaledFields) {
    struct Row {
        const char* name;
        LocationFix fix;
        QVSDKLocationHeader expected;
    };
    auto header = [](std::uint32_t source, std::uint32_t valid, std::uint32_t longitude, std::uint32_t latitude,
                     std::uint32_t altitude, std::uint32_t horizontal, std::uint32_t vertical, std::uint32_t speed,
                     std::uint32_t azimuth) {
        // Twelve 32-bit fields make up the 48 bytes: the size, the source between two zero fields,
        // the validity mask, and then the seven values.
        return QVSDKLocationHeader{48,       0,        source,     0,        valid, longitude,
                                   latitude, altitude, horizontal, vertical, speed, azimuth};
    };
    // Coordinates and course are scaled by 10^7 and the other values by 100, then truncated toward
    // zero. A negative longitude is stored plus 360 and a negative latitude plus 180, so -70.25
    // becomes 289.75 × 10^7 = 2897500000. Likewise -0.019 × 100 = -1.9 is stored as -1, and 0.999
    // becomes 99.
    const std::vector<Row> rows = {
        {"southern and western, everything valid", fix(-33.5, -70.25, 520.5, 4.25, 6.5, 1.5, 270.125),
         header(1, 0x7F, 2897500000u, 1465000000u, 52050, 425, 650, 150, 2701250000u)},
        {"northern and eastern", fix(55.6761, 12.5683, 14, 10, 5, 0, 0),
         header(1, 0x7F, 125683000, 556761000, 1400, 1000, 500, 0, 0)},
        {"negative vertical accuracy: no altitude, source 0", fix(10, 20, 30, 1, -1, -1, -1),
         header(0, 0x0B, 200000000, 100000000, 0, 100, 0, 0, 0)},
        {"negative horizontal accuracy: no coordinate", fix(10, 20, 30, -1, 2, 3, 90),
         header(1, 0x74, 0, 0, 3000, 0, 200, 300, 900000000)},
        {"negative altitude in two's complement", fix(0, 0, -12.34, 0, 0, -1, -1),
         header(1, 0x1F, 0, 0, static_cast<std::uint32_t>(-1234), 0, 0, 0, 0)},
        {"products truncated toward zero", fix(1.00000009, 2.00000019, -0.019, 0.019, 0.999, 0.009, 0.00000009),
         header(1, 0x7F, 20000001, 10000000, static_cast<std::uint32_t>(-1), 1, 99, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto data = QVSDKLocationData::create();
        // Mask 0x7F marks all seven values. A negative horizontal accuracy clears the coordinate
        // and its accuracy, leaving 0x74. A negative vertical accuracy clears the altitude and its
        // accuracy and sets the source to 0. A negative speed or course clears only its own bit.
        // Zero counts as valid.
        data->setLocation(row.fix);
        EXPECT_EQ(data->locationHeader(), row.expected);
        // The location counts as valid once any mask bit is set.
        EXPECT_EQ(data->hasValidLocation(), row.expected.validFields != 0);
    }
}

TEST(QVSDKLocationDataTest, LaterFixKeepsEarlierValuesButNotTheirMarks) {
    const auto data = QVSDKLocationData::create();
    data->setLocation(fix(10, 20, 30, 1, 2, 3, 4));
    // This fix is all negative, so it clears the mask and the source, yet latitude 10 × 10^7,
    // altitude 30 × 100 and azimuth 4 × 10^7 stay from the first fix.
    data->setLocation(fix(50, 60, 70, -1, -1, -1, -1));
    const QVSDKLocationHeader header = data->locationHeader();
    EXPECT_EQ(header.validFields, 0u);
    EXPECT_EQ(header.source, 0u);
    EXPECT_FALSE(data->hasValidLocation());
    EXPECT_EQ(header.latitude, 100000000u);
    EXPECT_EQ(header.altitude, 3000u);
    EXPECT_EQ(header.azimuth, 40000000u);
}

TEST(QVSDKLocationDataTest, BytesAreTheFieldsLittleEndianInOrder) {
    const auto data = QVSDKLocationData::create();
    data->setLocation(fix(-33.5, -70.25, 0, 0, -1, -1, -1));
    const std::vector<std::uint8_t> bytes = data->locationHeaderData();
    ASSERT_EQ(bytes.size(), 48u);
    // Field i occupies bytes 4i to 4i+3, lowest byte first, so index 4 is the mask and indexes 5
    // and 6 are the longitude and latitude.
    auto field = [&](std::size_t index) {
        return std::uint32_t{bytes[index * 4]} | std::uint32_t{bytes[index * 4 + 1]} << 8 |
               std::uint32_t{bytes[index * 4 + 2]} << 16 | std::uint32_t{bytes[index * 4 + 3]} << 24;
    };
    EXPECT_EQ(field(0), 48u);
    EXPECT_EQ(field(4), 0x0Bu);
    EXPECT_EQ(field(5), 2897500000u);
    EXPECT_EQ(field(6), 1465000000u);
}

TEST(QVSDKLocationDataTest, EachFixIsWrittenToTheConsole) {
    ConsoleCapture console;
    const auto data = QVSDKLocationData::create();
    LocationFix taken = fix(-33.5, -70.25, 12.5, 1, 1, 1, 1);
    taken.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    data->setLocation(taken);
    // The line gives the timestamp in UTC and the unscaled latitude, longitude and altitude with
    // six decimals.
    EXPECT_EQ(console.lines(), std::vector<std::string>{
                                   "Date: 2023-11-14 22:13:20 +0000 Lat: -33.500000 Long: -70.250000 Alt: 12.500000"});
}

}  // namespace
}  // namespace qvsdk::test
