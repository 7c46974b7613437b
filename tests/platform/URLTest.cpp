#include "qvsdk/platform/URL.h"

#include <gtest/gtest.h>

namespace qvsdk {
namespace {

struct UrlCase {
    const char* text;
    bool parses;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    std::uint16_t effectivePort;
    const char* target;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class URLParseTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(URLParseTest, ParsesOrRefuses) {
    const UrlCase& c = GetParam();
    auto url = URL::fromString(c.text);
    ASSERT_EQ(url.has_value(), c.parses) << c.text;
    if (!url) {
        return;
    }
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->effectivePort(), c.effectivePort);
    EXPECT_EQ(url->requestTarget(), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, URLParseTest,
    ::testing::Values(
        UrlCase{"http://example.org:80/QuorvelMobile/Communication", true, "http", "example.org", 80, 80,
                "/QuorvelMobile/Communication"},
        UrlCase{"https://10.0.0.5:8443/a?b=c", true, "https", "10.0.0.5", 8443, 8443, "/a?b=c"},
        UrlCase{"HTTPS://host", true, "https", "host", std::nullopt, 443, "/"},
        UrlCase{"http://[::1]:9000/x", true, "http", "::1", 9000, 9000, "/x"},
        UrlCase{"http://host:/x", true, "http", "host", std::nullopt, 80, "/x"},
        UrlCase{"http://ho st:80/x", false, "", "", std::nullopt, 0, ""},
        UrlCase{"http://host:99999/x", false, "", "", std::nullopt, 0, ""},
        UrlCase{"http://host:80/a b", false, "", "", std::nullopt, 0, ""},
        UrlCase{"http://host:8080x", false, "", "", std::nullopt, 0, ""},
        UrlCase{"http://host:-1/a", false, "", "", std::nullopt, 0, ""},
        UrlCase{"http://host:abc", false, "", "", std::nullopt, 0, ""},
        UrlCase{"", true, "", "", std::nullopt, 80, "/"}));

TEST(URLTest, LogsShowNoPassword) {
    auto url = URL::fromString("https://operator:s3cret@vms.example.org:8443/QuorvelMobile/Communication");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->debugDescription(), "https://operator:***@vms.example.org:8443/QuorvelMobile/Communication");
    EXPECT_EQ(url->absoluteString(), "https://operator:s3cret@vms.example.org:8443/QuorvelMobile/Communication");
    auto plain = URL::fromString("http://host:80/a");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->debugDescription(), "http://host:80/a");
}

}  // namespace
}  // namespace qvsdk
