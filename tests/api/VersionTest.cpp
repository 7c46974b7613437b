// The version a program compiles against (the macros) and runs with (the functions), and the
// project's version they must both state.

#include "qvsdk/QVSDKVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace qvsdk {
namespace {

TEST(VersionTest, MacrosAndFunctionsStateTheProjectVersion) {
    const std::string parts = std::to_string(QVSDK_VERSION_MAJOR) + "." + std::to_string(QVSDK_VERSION_MINOR) + "." +
                              std::to_string(QVSDK_VERSION_PATCH);
    EXPECT_EQ(parts, QVSDK_PROJECT_VERSION);
    EXPECT_STREQ(QVSDK_VERSION_STRING, QVSDK_PROJECT_VERSION);
    EXPECT_STREQ(versionString(), QVSDK_PROJECT_VERSION);
    EXPECT_EQ(versionNumber(), QVSDK_VERSION_MAJOR * 10000 + QVSDK_VERSION_MINOR * 100 + QVSDK_VERSION_PATCH);
    EXPECT_EQ(versionNumber(), QVSDK_VERSION);
}

}  // namespace
}  // namespace qvsdk
