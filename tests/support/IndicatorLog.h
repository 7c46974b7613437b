#pragma once

#include "qvsdk/platform/Application.h"

#include <vector>

namespace qvsdk::test {

/// Records every value the network-activity indicator is set to while it lives, then gives the
/// application its previous handler back. Use it on the main loop's thread.
class IndicatorLog {
public:
    IndicatorLog() {
        previous_ = Application::shared().setNetworkActivityIndicatorHandler(
            [this](bool visible) { values.push_back(visible); });
    }
    ~IndicatorLog() { Application::shared().setNetworkActivityIndicatorHandler(previous_); }
    IndicatorLog(const IndicatorLog&) = delete;
    IndicatorLog& operator=(const IndicatorLog&) = delete;

    std::vector<bool> values;

private:
    Application::NetworkActivityIndicatorHandler previous_;
};

}  // namespace qvsdk::test
