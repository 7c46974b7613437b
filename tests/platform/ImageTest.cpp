#include "qvsdk/platform/Image.h"
#include "support/TestJPEG.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qvsdk {
namespace {

// JPEG is lossy: decoded channels of the smooth test pattern stay this close to the originals.
constexpr int kTolerance = 12;

void expectNearPattern(const Image& image, int width, int height) {
    ASSERT_EQ(image.width(), static_cast<std::size_t>(width));
    ASSERT_EQ(image.height(), static_cast<std::size_t>(height));
    ASSERT_EQ(image.pixels().size(), static_cast<std::size_t>(width) * height * 4);
    const std::vector<std::uint8_t> expected = test::testPatternRGBA(width, height);
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, std::abs(int(image.pixels()[i]) - int(expected[i])));
    }
    EXPECT_LE(worst, kTolerance);
}

// Finds the start-of-frame segment (baseline or progressive) and overwrites the height and width it
// announces.
std::vector<std::uint8_t> withAnnouncedSize(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                            std::uint16_t height) {
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no start-of-frame segment";
    return jpeg;
}

TEST(ImageTest, DecodesJPEGIntoRGBA) {
    // Sizes that are not multiples of the JPEG block size as well as one that is.
    for (auto [width, height] : {std::pair{64, 48}, std::pair{17, 5}, std::pair{1, 1}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const auto image = Image::fromJPEG(test::makeTestJPEG(width, height));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->bytesPerRow(), static_cast<std::size_t>(width) * 4);
        expectNearPattern(*image, width, height);
        for (std::size_t i = 3; i < image->pixels().size(); i += 4) {
            ASSERT_EQ(image->pixels()[i], 255) << "alpha of pixel " << i / 4;
        }
    }
}

TEST(ImageTest, BytesThatAreNoJPEGGiveNoImage) {
    const std::vector<std::uint8_t> jpeg = test::makeTestJPEG(32, 32);
    const std::vector<std::uint8_t> cases[] = {
        {},
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
        {0xFF, 0xD8},                                      // start of image only
        std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 20),  // cut inside the tables
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(Image::fromJPEG(bytes)) << bytes.size() << " bytes";
    }
}

TEST(ImageTest, DataThatEndsBeforeTheLastScanLineIsNoImage) {
    // The decoder would fill what is missing with grey: the work of a whole picture for data that
    // holds little or none of it.
    const std::vector<std::uint8_t> baseline = test::makeTestJPEG(64, 256);
    const std::vector<std::uint8_t> progressive = test::makeProgressiveJPEG(64, 256, 10);
    const auto cut = [](const std::vector<std::uint8_t>& jpeg, std::size_t size) {
        return std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(size));
    };
    // Where the first scan's data starts: right after the start-of-scan segment.
    std::size_t firstScanData = 0;
    for (std::size_t i = 0; i + 3 < baseline.size(); ++i) {
        if (baseline[i] == 0xFF && baseline[i + 1] == 0xDA) {
            firstScanData = i + 2 + (std::size_t{baseline[i + 2]} << 8 | baseline[i + 3]);
            break;
        }
    }
    ASSERT_GT(firstScanData, 0u);
    const struct {
        const char* name;
        std::vector<std::uint8_t> jpeg;
    } cases[] = {
        {"baseline, no scan data", cut(baseline, firstScanData)},
        {"baseline, a quarter", cut(baseline, baseline.size() / 4)},
        {"baseline, two thirds", cut(baseline, baseline.size() * 2 / 3)},
        {"baseline, all but the last bytes of the scan", cut(baseline, baseline.size() - 12)},
        {"progressive, half", cut(progressive, progressive.size() / 2)},
        {"progressive, all but the end marker and a few bytes of the last scan",
         cut(progressive, progressive.size() - 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        EXPECT_FALSE(Image::fromJPEG(c.jpeg, &whyNot));
        EXPECT_EQ(whyNot, "the JPEG data ends before its last scan line");
    }
    // Every row there, only the end-of-image marker missing: the picture is whole.
    const auto withoutEnd = Image::fromJPEG(cut(baseline, baseline.size() - 2));
    ASSERT_TRUE(withoutEnd);
    expectNearPattern(*withoutEnd, 64, 256);
}

// Where a scan of a JPEG lies: its start-of-scan marker, its coded data, and the marker that ends
// that data (or the end of the JPEG). Encoders put no fill bytes between segments, so a plain walk
// finds every scan of the JPEGs made here.
struct ScanPlace {
    std::size_t header;
    std::size_t data;
    std::size_t end;
};

std::vector<ScanPlace> scanPlaces(const std::vector<std::uint8_t>& jpeg) {
    const auto endsData = [&](std::size_t i) {
        return jpeg[i] == 0xFF && jpeg[i + 1] != 0x00 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7);
    };
    std::vector<ScanPlace> scans;
    std::size_t at = 2;  // after the start-of-image marker
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        const std::size_t next = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == 0xDA) {
            std::size_t end = next;
            while (end + 1 < jpeg.size() && !endsData(end)) {
                ++end;
            }
            scans.push_back({at, next, end});
            at = end;
        } else {
            at = next;
        }
    }
    return scans;
}

constexpr const char* kEndsEarly = "the JPEG data ends before its last scan line";

// A JPEG cut to its first `size` bytes, and what decoding that gives: a picture of the JPEG's full
// size, the test pattern itself when `pattern` is set, or no picture when `reason` is given.
struct CutJPEG {
    std::string name;
    const std::vector<std::uint8_t>& jpeg;
    std::size_t size;
    int width;
    int height;
    const char* reason;  // null: it decodes
    bool pattern = true;
};

void checkCut(const CutJPEG& c) {
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.size << " of " << c.jpeg.size() << " bytes)");
    ASSERT_LE(c.size, c.jpeg.size());
    const std::vector<std::uint8_t> bytes(c.jpeg.begin(), c.jpeg.begin() + static_cast<std::ptrdiff_t>(c.size));
    std::string whyNot;
    const auto image = Image::fromJPEG(bytes, &whyNot);
    if (c.reason != nullptr) {
        EXPECT_FALSE(image);
        EXPECT_EQ(whyNot, c.reason);
        return;
    }
    ASSERT_TRUE(image) << whyNot;
    if (c.pattern) {
        expectNearPattern(*image, c.width, c.height);
    } else {
        EXPECT_EQ(image->width(), static_cast<std::size_t>(c.width));
        EXPECT_EQ(image->height(), static_cast<std::size_t>(c.height));
    }
}

TEST(ImageTest, DataOfEitherCodingThatEndsEarlyIsNoImage) {
    // Arithmetic-coded data cut short decodes without a warning, the rest of the picture grey: it is
    // told by where the data ends. Whole data lacking only its end-of-image marker looks the same, and
    // goes the same way; Huffman-coded data lacking only that marker decodes.
    struct Frame {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        int width;
        int height;
        bool arithmetic;
    };
    std::vector<Frame> frames;
    for (auto [width, height] : {std::pair{640, 480}, std::pair{3840, 2160}}) {
        frames.push_back({"Huffman, baseline (TurboJPEG)", test::makeTestJPEG(width, height), width, height, false});
        frames.push_back({"Huffman, progressive", test::makePatternJPEG(width, height, {.progressive = true}), width,
                          height, false});
        frames.push_back(
            {"arithmetic, baseline", test::makePatternJPEG(width, height, {.arithmetic = true}), width, height, true});
        frames.push_back({"arithmetic, progressive",
                          test::makePatternJPEG(width, height, {.progressive = true, .arithmetic = true}), width,
                          height, true});
    }
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        const char* name;
        std::size_t (*size)(const Bytes&);
        const char* huffman;
        const char* arithmetic;
    } cuts[] = {
        {"the headers and 300 bytes of the first scan", [](const Bytes& j) { return scanPlaces(j).front().data + 300; },
         kEndsEarly, kEndsEarly},
        {"half", [](const Bytes& j) { return j.size() / 2; }, kEndsEarly, kEndsEarly},
        {"all but the last 8 bytes of the last scan and the end-of-image marker",
         [](const Bytes& j) { return j.size() - 10; }, kEndsEarly, kEndsEarly},
        {"whole", [](const Bytes& j) { return j.size(); }, nullptr, nullptr},
        {"all but the end-of-image marker", [](const Bytes& j) { return j.size() - 2; }, nullptr, kEndsEarly},
    };
    for (const auto& frame : frames) {
        const std::string name =
            std::string(frame.name) + ", " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + ": ";
        ASSERT_EQ(frame.jpeg.size() - 2, scanPlaces(frame.jpeg).back().end) << name << "the end-of-image marker";
        // The pixels of the small pictures are compared; of the large ones, only the size, which is quick.
        const bool pattern = frame.width < 1000;
        for (const auto& cut : cuts) {
            checkCut({name + cut.name, frame.jpeg, cut.size(frame.jpeg), frame.width, frame.height,
                      frame.arithmetic ? cut.arithmetic : cut.huffman, pattern});
        }
    }
}

TEST(ImageTest, ProgressiveDataThatEndsBetweenScansDecodesFromTheScansItHas) {
    // What the first scans make of the picture. Arithmetic-coded data that ends right where a scan's
    // data does is refused, as it cannot be told from data cut inside that scan; a marker after the
    // scan's data shows the scan whole.
    for (bool arithmetic : {false, true}) {
        const std::vector<std::uint8_t> jpeg =
            test::makePatternJPEG(640, 480, {.progressive = true, .arithmetic = arithmetic});
        const std::vector<ScanPlace> scans = scanPlaces(jpeg);
        ASSERT_EQ(scans.size(), 10u);
        ASSERT_LT(scans[0].end, scans[1].header) << "no tables between the first two scans";
        const std::string coding = arithmetic ? "arithmetic: " : "Huffman: ";
        const CutJPEG cases[] = {
            {coding + "the first scan, to the end of its data", jpeg, scans[0].end, 640, 480,
             arithmetic ? kEndsEarly : nullptr, false},
            {coding + "the first scan and the tables of the second", jpeg, scans[1].header, 640, 480, nullptr, false},
            {coding + "the first scan and the header of the second", jpeg, scans[1].data, 640, 480, kEndsEarly},
            {coding + "the first scan, a byte short", jpeg, scans[0].end - 1, 640, 480, kEndsEarly},
        };
        for (const auto& c : cases) {
            checkCut(c);
        }
    }
}

TEST(ImageTest, ArithmeticDataEndingAtARestartOrAStuffedByteEndsEarly) {
    // Inside a scan's data, a 0xFF byte is followed by a stuffed zero or a restart marker; neither
    // ends the scan. A restart marker after every row of blocks.
    const std::vector<std::uint8_t> jpeg = test::makePatternJPEG(640, 480, {.arithmetic = true, .restartRows = 1});
    const std::vector<ScanPlace> scans = scanPlaces(jpeg);
    ASSERT_EQ(scans.size(), 1u);
    std::size_t lastRestart = 0;
    std::size_t lastStuffed = 0;
    for (std::size_t i = scans[0].data; i + 1 < scans[0].end; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) {
            lastRestart = i;
        } else if (jpeg[i] == 0xFF && jpeg[i + 1] == 0x00) {
            lastStuffed = i;
        }
    }
    ASSERT_GT(lastRestart, 0u);
    ASSERT_GT(lastStuffed, 0u);
    const CutJPEG cases[] = {
        {"whole", jpeg, jpeg.size(), 640, 480, nullptr},
        {"all but the end-of-image marker", jpeg, jpeg.size() - 2, 640, 480, kEndsEarly},
        {"up to the last restart marker", jpeg, lastRestart + 2, 640, 480, kEndsEarly},
        {"up to the 0xFF of the last restart marker", jpeg, lastRestart + 1, 640, 480, kEndsEarly},
        {"up to the last stuffed zero", jpeg, lastStuffed + 2, 640, 480, kEndsEarly},
        {"up to the 0xFF before the last stuffed zero", jpeg, lastStuffed + 1, 640, 480, kEndsEarly},
    };
    for (const auto& c : cases) {
        checkCut(c);
    }
}

TEST(ImageTest, PicturesOfCameraSizeDecode) {
    // A camera's frame, and the least data one sends for a picture: flat black, baseline and in the
    // ten scans of libjpeg's standard progressive script.
    const auto pattern = Image::fromJPEG(test::makeTestJPEG(1920, 1080));
    ASSERT_TRUE(pattern);
    expectNearPattern(*pattern, 1920, 1080);
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<std::uint8_t> jpeg = test::makeBlackJPEG(1920, 1080, {.progressive = progressive});
        std::string whyNot;
        const auto black = Image::fromJPEG(jpeg, &whyNot);
        ASSERT_TRUE(black) << whyNot << " (" << jpeg.size() << " bytes)";
        EXPECT_EQ(black->width(), 1920u);
        EXPECT_EQ(black->height(), 1080u);
    }
}

TEST(ImageTest, FewBytesDecodeUpToOnePassOverA4KPicture) {
    // Arithmetic coding packs a flat picture, such as a camera sends of a dark scene or with its lens
    // covered, into a couple of hundred bytes whatever its size. Any JPEG may ask for one pass over
    // a 4K picture; beyond that the work must be paid for in bytes.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        int width;
        int height;
        bool decodes;
    };
    const Case cases[] = {
        {"black 1920 x 1080, one scan", test::makeBlackJPEG(1920, 1080, {.arithmetic = true}), 1920, 1080, true},
        {"black 3840 x 2160, one scan", test::makeBlackJPEG(3840, 2160, {.arithmetic = true}), 3840, 2160, true},
        {"grey 3840 x 2160, one scan", test::makeBlackJPEG(3840, 2160, {.arithmetic = true, .grey = true}), 3840, 2160,
         true},
        {"black 3840 x 2161, one scan: a row more than 4K", test::makeBlackJPEG(3840, 2161, {.arithmetic = true}), 3840,
         2161, false},
        {"black 1920 x 1080 in ten scans: two and a half passes over 4K",
         test::makeBlackJPEG(1920, 1080, {.progressive = true, .arithmetic = true}), 1920, 1080, false},
    };
    // Each case on its own, so that a failed assertion ends only its own.
    const auto check = [](const Case& c) {
        ASSERT_LT(c.jpeg.size(), 1000u);
        std::string whyNot;
        const auto image = Image::fromJPEG(c.jpeg, &whyNot);
        if (!c.decodes) {
            EXPECT_FALSE(image);
            EXPECT_NE(whyNot.find("too much for its " + std::to_string(c.jpeg.size()) + " bytes"), std::string::npos)
                << whyNot;
            return;
        }
        ASSERT_TRUE(image) << whyNot;
        ASSERT_EQ(image->width(), static_cast<std::size_t>(c.width));
        ASSERT_EQ(image->height(), static_cast<std::size_t>(c.height));
        const auto pixels = image->pixels();
        std::size_t i = 0;
        while (i < pixels.size() && pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 0 &&
               pixels[i + 3] == 255) {
            i += 4;
        }
        EXPECT_EQ(i, pixels.size()) << "pixel " << i / 4 << " is not opaque black";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << c.jpeg.size() << " bytes)");
        check(c);
    }
}

TEST(ImageTest, WorkOutOfProportionToTheDataIsRefusedBeforeDecoding) {
    // A few hundred bytes announcing a large picture, or a small one in many scans: the markers
    // alone show that the data cannot hold what the decoder would be asked to do.
    const struct {
        const char* name;
        std::vector<std::uint8_t> jpeg;
        std::string reason;
    } cases[] = {
        {"baseline announcing 4096 x 4096", withAnnouncedSize(test::makeTestJPEG(16, 16), 4096, 4096),
         "pixels in 1 scans, too much for its"},
        {"10 scans announcing 1920 x 1080", withAnnouncedSize(test::makeProgressiveJPEG(16, 16, 10), 1920, 1080),
         "pixels in 10 scans, too much for its"},
        {"30 scans announcing 1920 x 1080", withAnnouncedSize(test::makeProgressiveJPEG(16, 16, 30), 1920, 1080),
         "pixels in 30 scans, too much for its"},
        {"190 scans", test::makeProgressiveJPEG(48, 40, 190), "the JPEG has more than 32 scans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        EXPECT_FALSE(Image::fromJPEG(c.jpeg, &whyNot));
        EXPECT_NE(whyNot.find(c.reason), std::string::npos) << whyNot;
    }
}

TEST(ImageTest, RefusesImagesAnnouncingTooManyPixels) {
    // A few hundred bytes announcing 20000 x 20000 or 8192 x 8192 pixels would need 1.6 GB or 256 MiB.
    for (auto [width, height] : {std::pair{20000, 20000}, std::pair{8192, 8192}, std::pair{4097, 4096}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        EXPECT_FALSE(Image::fromJPEG(withAnnouncedSize(test::makeTestJPEG(16, 16), width, height)));
    }
    // The largest size within the limit still decodes, as does a long strip.
    for (auto [width, height] : {std::pair{4096, 4096}, std::pair{65500, 256}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const auto large = Image::fromJPEG(test::makeTestJPEG(width, height));
        ASSERT_TRUE(large);
        EXPECT_EQ(large->width(), static_cast<std::size_t>(width));
        EXPECT_EQ(large->height(), static_cast<std::size_t>(height));
    }
}

TEST(ImageTest, ProgressiveJPEGDecodesUpToTheScanLimit) {
    for (int scans : {1, 10, Image::kMaximumScanCount}) {
        SCOPED_TRACE(testing::Message() << scans << " scans");
        const auto image = Image::fromJPEG(test::makeProgressiveJPEG(48, 40, scans));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 48u);
        EXPECT_EQ(image->height(), 40u);
    }
    // Every component's full spectrum: the picture itself.
    const auto full = Image::fromJPEG(test::makeProgressiveJPEG(48, 40, 1 + 3 * 10));
    ASSERT_TRUE(full);
}

TEST(ImageTest, ProgressiveJPEGWithTooManyScansIsRefused) {
    // Each scan is one more pass over the picture: hundreds of them in a small frame made a decode
    // of the largest allowed picture take seconds.
    for (int scans : {Image::kMaximumScanCount + 1, 190}) {
        SCOPED_TRACE(testing::Message() << scans << " scans");
        EXPECT_FALSE(Image::fromJPEG(test::makeProgressiveJPEG(48, 40, scans)));
    }
}

TEST(ImageTest, CreateChecksThePixelCount) {
    EXPECT_TRUE(Image::create(2, 3, std::vector<std::uint8_t>(24, 7)));
    EXPECT_FALSE(Image::create(2, 3, std::vector<std::uint8_t>(23, 7)));
    EXPECT_FALSE(Image::create(2, 3, std::vector<std::uint8_t>(25, 7)));
    EXPECT_FALSE(Image::create(0, 3, {}));
    EXPECT_FALSE(Image::create(SIZE_MAX / 2, 4, std::vector<std::uint8_t>(8, 0)));
}

TEST(ImageTest, EncodesJPEGThatDecodesToThePicture) {
    const auto image = Image::create(40, 30, test::testPatternRGBA(40, 30));
    ASSERT_TRUE(image);
    const std::vector<std::uint8_t> jpeg = image->jpegData(0.9);
    ASSERT_FALSE(jpeg.empty());

    // Read back with TurboJPEG directly.
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace), 0);
    tjDestroy(handle);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);

    const auto decoded = Image::fromJPEG(jpeg);
    ASSERT_TRUE(decoded);
    expectNearPattern(*decoded, 40, 30);
}

TEST(ImageTest, EncodingQualityFollowsCompressionQuality) {
    const auto image = Image::create(64, 64, test::testPatternRGBA(64, 64));
    ASSERT_TRUE(image);
    const auto low = image->jpegData(0.1);
    const auto high = image->jpegData(1.0);
    ASSERT_FALSE(low.empty());
    EXPECT_LT(low.size(), high.size());
    // Values outside 0 to 1 stand for the nearest end.
    EXPECT_EQ(image->jpegData(-3.0), image->jpegData(0.0));
    EXPECT_EQ(image->jpegData(7.0), high);
}

}  // namespace
}  // namespace qvsdk
