#include "qvsdk/platform/detail/UUID.h"

#include <gtest/gtest.h>

namespace qvsdk {
namespace {

TEST(UUIDTest, ReadsCanonicalTextInEitherCase) {
    const UUID::Bytes expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    for (const char* text : {"00112233-4455-6677-8899-AABBCCDDEEFF", "00112233-4455-6677-8899-aabbccddeeff",
                             "00112233-4455-6677-8899-aAbBcCdDeEfF"}) {
        const auto uuid = UUID::fromString(text);
        ASSERT_TRUE(uuid) << text;
        EXPECT_EQ(uuid->bytes(), expected) << text;
        EXPECT_EQ(uuid->uuidString(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    }
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, RefusesEveryOtherText) {
    for (const char* text : {
             "",
             "00112233445566778899AABBCCDDEEFF",          // no hyphens
             "{00112233-4455-6677-8899-AABBCCDDEEFF}",    // braces
             "00112233-4455-6677-8899-AABBCCDDEEF",       // one digit short
             "00112233-4455-6677-8899-AABBCCDDEEFF0",     // one digit long
             "0011223-34455-6677-8899-AABBCCDDEEFF",      // hyphen out of place
             "00112233-4455-6677-8899-AABBCCDDEEFG",      // not hexadecimal
             "00112233-4455-6677-8899_AABBCCDDEEFF",      // other separator
             " 0112233-4455-6677-8899-AABBCCDDEEFF",      // blank
             "+0112233-4455-6677-8899-AABBCCDDEEFF",      // sign
         }) {
        EXPECT_FALSE(UUID::fromString(text)) << text;
    }
}

}  // namespace
}  // namespace qvsdk
