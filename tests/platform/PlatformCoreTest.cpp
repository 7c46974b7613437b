/*
 * Checks the platform layer's small services: the value rules of QVSDKError, DateFormatter's
 * millisecond local-time format under a time zone pinned to UTC, console output through a sink
 * (including concurrent writers and the silencing switch), and the settable name of the main
 * Bundle. Tests that change process-wide state (TZ, the console sink, the bundle name) put it back
 * before they end, so that later tests see it as before.
 */
#include "qvsdk/platform/Bundle.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/detail/DateFormatter.h"
#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace qvsdk {
namespace {

TEST(QVSDKErrorTest, EmptyErrorHasNoDomainCodeOrUserInfo) {
    // emptyError is the sentinel for "no error": empty domain, code 0, no description and no
    // underlying error.
    QVSDKError error = QVSDKError::emptyError();
    EXPECT_EQ(error.domain(), "");
    EXPECT_EQ(error.code(), 0);
    EXPECT_FALSE(error.localizedDescription());
    EXPECT_FALSE(error.underlyingError());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(error.hasUserInfo());
}

TEST(QVSDKErrorTest, CarriesDomainCodeDescriptionAndUnderlyingError) {
    auto underlying = std::make_shared<QVSDKError>("transport", -1004, "Could not connect to the server.");
    QVSDKError error("QVSDKRequestDefaultError", -1004, std::nullopt, underlying);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.hasUserInfo());
    EXPECT_EQ(error.underlyingError()->code(), -1004);
    // debugDescription nests the underlying error in parentheses after the outer domain and code.
    // The outer error has no description, so no quoted text follows its code.
    EXPECT_EQ(error.debugDescription(),
              "Error Domain=QVSDKRequestDefaultError Code=-1004 UnderlyingError=(Error Domain=transport Code=-1004 "
              "\"Could not connect to the server.\")");
    // An error with a description but no domain or code is not the empty one.
    EXPECT_FALSE(QVSDKError("", 0, "").isEmpty());
}

TEST(QVSDKErrorTest, EqualityComparesUnderlyingErrorsByValue) {
    auto a = std::make_shared<QVSDKError>("d", 1);
    auto b = std::make_shared<QVSDKError>("d", 1);
    // Two distinct shared_ptr objects holding equal errors compare equal, so equality looks
    // through the pointers rather than at their addresses. A missing underlying error never equals
    // a present one.
    EXPECT_EQ(QVSDKError("x", 2, "t", a), QVSDKError("x", 2, "t", b));
    EXPECT_NE(QVSDKError("x", 2, "t", a), QVSDKError("x", 2, "t"));
    EXPECT_NE(QVSDKError("x", 2), QVSDKError("x", 3));
}

class LocalTimeZone : public ::testing::Test {
protected:
    // Saves the caller's TZ, or its absence, and pins local time to UTC so the formatter's
    // local-time output is the same on every machine. tzset makes the C library reread the
    // variable.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // Restores TZ exactly, unsetting it when it had not been set before.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

using DateFormatterTest = LocalTimeZone;

TEST_F(DateFormatterTest, FormatsWithMillisecondsInLocalTime) {
    using namespace std::chrono;
    // 1700000000123 ms after the epoch: the whole seconds give the UTC clock time, and the
    // remaining 123 ms become the three-digit fraction.
    const system_clock::time_point t{milliseconds(1700000000123LL)};
    EXPECT_EQ(DateFormatter::format(t), "2023-11-14 22:13:20.123");
    EXPECT_EQ(DateFormatter::format(system_clock::time_point{}), "1970-01-01 00:00:00.000");
    // -1 ms falls into the previous second with fraction 999, so negative times round down rather
    // than toward zero.
    EXPECT_EQ(DateFormatter::format(system_clock::time_point{milliseconds(-1)}), "1969-12-31 23:59:59.999");
}

TEST(ConsoleTest, SinkReceivesFormattedMessage) {
    // The capture collects each console line. Its lines carry only the formatted message, without
    // the stamp that standard error gets.
    test::ConsoleCapture capture;
    console("XML Parse error occured: %s", "bad token");
    console("%d bytes", 512);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"XML Parse error occured: bad token", "512 bytes"}));
}

TEST(ConsoleTest, SinkIsSafeFromSeveralThreads) {
    test::ConsoleCapture capture;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j) {
                console("line %d", j);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads of 100 lines each: every call must reach the sink, with none lost or merged.
    EXPECT_EQ(capture.lines().size(), 400u);
}

// The host's switch for the console: a sink that drops the lines leaves standard error untouched,
// and an empty sink brings back the stamped lines on standard error.
TEST(ConsoleTest, SilencedConsoleWritesNothingAndAnEmptySinkRestoresStandardError) {
    // setConsoleSink hands back the sink it replaces, so the test can reinstall it at the end.
    const ConsoleSink previous = setConsoleSink([](const std::string&) {});
    testing::internal::CaptureStderr();
    console("silenced %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setConsoleSink(nullptr);
    testing::internal::CaptureStderr();
    console("restored %d", 2);
    const std::string written = testing::internal::GetCapturedStderr();
    setConsoleSink(previous);
    // Lines on standard error carry a bracketed prefix and a trailing newline. Only the part after
    // the prefix is matched, because the stamp varies.
    EXPECT_NE(written.find("] restored 2\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("silenced"), std::string::npos) << written;
}

TEST(BundleTest, NameDefaultsToTheProgramAndCanBeSet) {
    // Bundle::main is process-wide, so the original name is put back after the check.
    const std::string original = Bundle::main().name();
    EXPECT_FALSE(original.empty());
    Bundle::main().setName("Viewer");
    EXPECT_EQ(Bundle::main().name(), "Viewer");
    Bundle::main().setName(original);
}

}  // namespace
}  // namespace qvsdk
