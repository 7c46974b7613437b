#include "qvsdk/platform/detail/BackgroundThread.h"

#include <system_error>
#include <thread>

namespace qvsdk {

bool performInBackground(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace qvsdk
