/*
 * Checks the transport constants in four ways. The endpoint path is built from the service alias
 * both at compile time (the static_assert) and at run time. A table pairs constants whose text
 * differs from their name with that text, and a list checks the error domain texts against each
 * other. Eight threads read the endpoint at once and must all see the same storage.
 */
#include "qvsdk/transport/QVSDKConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvsdk {
namespace {

// The endpoint is formed from the alias at compile time.
static_assert(QVSDKTallowmereQuorvelEndPoint == "/QuorvelMobile/Communication");

// The second check rebuilds the path from the alias at run time, so a change to either constant
// alone breaks the test.
TEST(QVSDKConstantsTest, EndpointIsTheAliasBetweenSlashAndCommunication) {
    EXPECT_EQ(QVSDKTallowmereQuorvelEndPoint, "/QuorvelMobile/Communication");
    EXPECT_EQ(QVSDKTallowmereQuorvelEndPoint, "/" + std::string(QVSDKTallowmereQuorvelServiceAlias) + "/Communication");
    // Like every other constant, its text can be handed on as a C string.
    EXPECT_STREQ(QVSDKTallowmereQuorvelEndPoint.data(), "/QuorvelMobile/Communication");
}

// Each pair is a constant and the exact text it must hold. The cases are the constants whose name
// does not spell out their value, such as a camera ID parameter written "CameraId" or a
// compression level written "ComprLevel".
TEST(QVSDKConstantsTest, NamesThatAreNotTheirValues) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {QVSDKLogin, "LogIn"},
        {QVSDKGetAlarms, "GetAlarmList"},
        {QVSDKResponseKey, "Response"},
        {QVSDKvalue, "value"},
        {QVSDKValue, "Value"},
        {QVSDKConnectionRequestStreamParamCameraID, "CameraId"},
        {QVSDKConnectionRequestStreamParamFPS, "Fps"},
        {QVSDKConnectionRequestStreamParamUserDownsampling, "UserInitiatedDownsampling"},
        {QVSDKConnectionRequestStreamParamSupportsPTZPresets, "Preset"},
        {QVSDKConnectionRequestStreamParamSupportsAviExports, "ExportAvi"},
        {QVSDKConnectionRequestNameGetPTZPresets, "GetPtzPresets"},
        {QVSDKGetAlarmsParamId, "AlarmId"},
        {QVSDKAcknowledgeAlarmParamId, "Id"},
        {QVSDKConnectionRequestStreamParamCompressionLevel, "ComprLevel"},
        {QVSDKConnectionGetSequencesSequenceTimeStamp, "TimeStamp"},
        {QVSDKGetAlarmsParamTimestamp, "Timestamp"},
        {kNetworkReachabilityChangedNotification, "kNetworkReachabilityChangedNotification"},
    };
    for (const auto& [constant, expected] : cases) {
        EXPECT_EQ(constant, expected);
    }
}

// Three domains must hold their own name as text. The connection domain is only checked to be
// non-empty, then the nested loops compare each pair once: for four domains, six comparisons.
TEST(QVSDKConstantsTest, ErrorDomainsAreDistinct) {
    const std::vector<std::string_view> domains = {QVSDKResponseErrorDomain, QVSDKRequestDefaultError,
                                                   QVSDKRequestXMLParse, ConnectionErrorQVDomain};
    EXPECT_EQ(QVSDKResponseErrorDomain, "QVSDKResponseErrorDomain");
    EXPECT_EQ(QVSDKRequestDefaultError, "QVSDKRequestDefaultError");
    EXPECT_EQ(QVSDKRequestXMLParse, "QVSDKRequestXMLParse");
    EXPECT_FALSE(ConnectionErrorQVDomain.empty());
    for (std::size_t i = 0; i < domains.size(); ++i) {
        for (std::size_t j = i + 1; j < domains.size(); ++j) {
            EXPECT_NE(domains[i], domains[j]);
        }
    }
}

// Each thread writes only its own slot `seen[i]`, so the threads share no written state; join()
// finishes before any slot is read.
TEST(QVSDKConstantsTest, ThreadsUsingAConstantAtOnceSeeOneValue) {
    std::vector<std::string_view> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = QVSDKTallowmereQuorvelEndPoint; });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const std::string_view value : seen) {
        // Comparing `data()` pointers checks that every thread got the same storage, not just
        // equal text.
        EXPECT_EQ(value.data(), QVSDKTallowmereQuorvelEndPoint.data());
        EXPECT_EQ(value, "/QuorvelMobile/Communication");
    }
}

}  // namespace
}  // namespace qvsdk
