// Which commands go out once more when a kept-open connection closes under them.

#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/detail/RepeatableCommands.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qvsdk {
namespace {

TEST(RepeatableCommandsTest, OnlyTheLiveMessageAndTheListReadsAreRepeated) {
    struct Row {
        std::string_view command;
        bool repeatable;
    };
    const Row rows[] = {
        {QVSDKLiveMessage, true},
        {QVSDKGetAllViewsAndCameras, true},
        {QVSDKGetViews, true},
        {QVSDKGetOutputsAndEvents, true},
        {QVSDKGetAlarms, true},
        {QVSDKConnect, false},
        {QVSDKLogin, false},
        {QVSDKRequestSecondStepAuthenticationPin, false},
        {QVSDKVerifySecondStepAuthenticationPin, false},
        {QVSDKDisconnect, false},
        {QVSDKRequestActivation, false},
        {QVSDKAcknowledgeAlarm, false},
        {QVSDKConnectionRequestNameRequestStream, false},
        {QVSDKConnectionRequestNameCloseStream, false},
        {QVSDKConnectionRequestNameChangeStream, false},  // steering and camera moves
        // Other reads, and names of no command (compared exactly): not repeated.
        {QVSDKGetAlarmDataSettings, false},
        {QVSDKGetPermittedUsers, false},
        {"liveMessage", false},
        {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(detail::isRepeatableCommand(row.command), row.repeatable) << row.command;
    }
}

}  // namespace
}  // namespace qvsdk
