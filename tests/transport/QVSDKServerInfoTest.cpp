/*
 * Tests how QVSDKServerInfo holds a server's host, port, security flag, service alias and
 * communication path, and how it builds the communication URL from them. The plain create leaves
 * every field absent, while create(host, port) also fills in the alias and the path. The URL is
 * built again at each call from the scheme (https when the connection is secure, http otherwise),
 * the host, the port and the path. It is absent when any of these is missing or when the joined
 * text does not parse as a URL. Subclasses that override an accessor change the URL, because the
 * URL reads its parts through the accessors.
 */
#include "qvsdk/transport/Models/QVSDKServerInfo.h"

#include <gtest/gtest.h>

namespace qvsdk {
namespace {

// Turns the optional URL into optional text, so that a single EXPECT_EQ can check both that a URL
// is absent and what its text is.
std::optional<std::string> urlText(const QVSDKServerInfo& info) {
    auto url = info.communicationURL();
    return url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
}

TEST(QVSDKServerInfoTest, PlainInitialiserLeavesEverythingAbsent) {
    auto info = QVSDKServerInfo::create();
    EXPECT_FALSE(info->serverHost());
    EXPECT_FALSE(info->serverPort());
    EXPECT_FALSE(info->isSecureConnection());
    EXPECT_FALSE(info->serviceAlias());
    EXPECT_FALSE(info->communicationPath());
    EXPECT_FALSE(info->communicationURL());
}

TEST(QVSDKServerInfoTest, HostAndPortInitialiserFillsDefaults) {
    auto info = QVSDKServerInfo::create("mobile.example.org", 80);
    EXPECT_EQ(info->serverHost(), "mobile.example.org");
    EXPECT_EQ(info->serverPort(), 80);
    EXPECT_FALSE(info->isSecureConnection());
    EXPECT_EQ(info->serviceAlias(), "QuorvelMobile");
    EXPECT_EQ(info->communicationPath(), "/QuorvelMobile/Communication");

    auto url = info->communicationURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "http://mobile.example.org:80/QuorvelMobile/Communication");
    EXPECT_EQ(url->host(), "mobile.example.org");
    EXPECT_EQ(url->port(), 80);
    EXPECT_EQ(url->path(), "/QuorvelMobile/Communication");
}

TEST(QVSDKServerInfoTest, SecureConnectionUsesHttpsAndStillWritesThePort) {
    auto info = QVSDKServerInfo::create("10.0.0.5", 443);
    info->setIsSecureConnection(true);
    // The port is written even when it is the usual one for https.
    EXPECT_EQ(urlText(*info), "https://10.0.0.5:443/QuorvelMobile/Communication");
}

TEST(QVSDKServerInfoTest, URLFollowsTheFieldsAtEachCall) {
    auto info = QVSDKServerInfo::create("host", 8080);
    // The path is stored on its own and is not derived from the alias, so renaming the alias
    // leaves the URL as it was.
    info->setServiceAlias("Other");
    EXPECT_EQ(urlText(*info), "http://host:8080/QuorvelMobile/Communication");

    info->setCommunicationPath("/Other/Communication");
    EXPECT_EQ(urlText(*info), "http://host:8080/Other/Communication");
    info->setCommunicationPath("");
    // An empty path still counts as present, so the URL ends at the port.
    EXPECT_EQ(urlText(*info), "http://host:8080");
    // The path follows the port digits directly; no "/" is added.
    info->setCommunicationPath("x");
    EXPECT_EQ(urlText(*info), std::nullopt);

    info->setCommunicationPath("/p");
    info->setServerHost("other");
    info->setServerPort(9);
    EXPECT_EQ(urlText(*info), "http://other:9/p");
}

TEST(QVSDKServerInfoTest, HostAndPortAloneGiveNoURL) {
    auto info = QVSDKServerInfo::create();
    info->setServerHost("host");
    info->setServerPort(80);
    // The default path comes only from the two-argument create, so here the path is still absent.
    EXPECT_FALSE(info->communicationURL());
}

TEST(QVSDKServerInfoTest, RemovedFieldGivesNoURL) {
    auto info = QVSDKServerInfo::create("host", 80);
    info->setServerPort(std::nullopt);
    EXPECT_FALSE(info->communicationURL());

    info = QVSDKServerInfo::create("host", 80);
    info->setServerHost(std::nullopt);
    EXPECT_FALSE(info->communicationURL());

    info = QVSDKServerInfo::create("host", 80);
    info->setCommunicationPath(std::nullopt);
    EXPECT_FALSE(info->communicationURL());
}

struct HostCase {
    const char* host;
    int port;
    std::optional<std::string> expected;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << "\"" << c.host << "\" " << c.port; }

class QVSDKServerInfoHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(QVSDKServerInfoHostTest, HostAndPortVerbatim) {
    auto info = QVSDKServerInfo::create(GetParam().host, GetParam().port);
    EXPECT_EQ(urlText(*info), GetParam().expected);
}

// Host and port are copied as given, with case and IPv6 brackets kept and port 0 allowed. A space
// or '<' in the host, or a port outside 0 to 65535, gives no URL.
INSTANTIATE_TEST_SUITE_P(
    Table, QVSDKServerInfoHostTest,
    ::testing::Values(HostCase{"Mobile.Example.ORG", 80, "http://Mobile.Example.ORG:80/QuorvelMobile/Communication"},
                      HostCase{"[::1]", 8081, "http://[::1]:8081/QuorvelMobile/Communication"},
                      HostCase{"192.168.1.20", 0, "http://192.168.1.20:0/QuorvelMobile/Communication"},
                      HostCase{"my host", 80, std::nullopt}, HostCase{"host<", 80, std::nullopt},
                      HostCase{"host", -1, std::nullopt}, HostCase{"host", 70000, std::nullopt}));

// A host application may override the accessors; the URL is built through them.
class FixedHostServerInfo : public QVSDKServerInfo {
public:
    static std::shared_ptr<FixedHostServerInfo> create() {
        return std::shared_ptr<FixedHostServerInfo>(new FixedHostServerInfo());
    }
    // Returns "fixed" whatever setServerHost stored, which shows that the URL builder calls this
    // virtual accessor.
    const std::optional<std::string>& serverHost() const override { return host_; }

private:
    std::optional<std::string> host_ = "fixed";
};

// Port and path have to be set first, because the plain create leaves them absent.
TEST(QVSDKServerInfoTest, URLUsesOverriddenAccessors) {
    auto info = FixedHostServerInfo::create();
    info->setServerPort(81);
    info->setCommunicationPath("/c");
    EXPECT_EQ(urlText(*info), "http://fixed:81/c");
}

}  // namespace
}  // namespace qvsdk
