#include "qvsdk/transport/detail/RepeatableCommands.h"

#include "qvsdk/transport/QVSDKConstants.h"

#include <algorithm>
#include <iterator>

namespace qvsdk::detail {

namespace {

/// The commands that only read, which the server may receive twice without harm.
constexpr std::string_view kRepeatableCommands[] = {
    QVSDKLiveMessage, QVSDKGetAllViewsAndCameras, QVSDKGetViews, QVSDKGetOutputsAndEvents, QVSDKGetAlarms,
};

}  // namespace

bool isRepeatableCommand(std::string_view commandName) {
    return std::find(std::begin(kRepeatableCommands), std::end(kRepeatableCommands), commandName) !=
           std::end(kRepeatableCommands);
}

}  // namespace qvsdk::detail
