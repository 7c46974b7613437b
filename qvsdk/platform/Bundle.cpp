#include "qvsdk/platform/Bundle.h"

#include <fstream>
#include <mutex>

namespace qvsdk {

namespace {
std::mutex& bundleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string programName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) {
        return name;
    }
    return "qvsdk";
}
}  // namespace

Bundle::Bundle() : name_(programName()) {}

Bundle& Bundle::main() {
    // Never destroyed: console lines written while the process ends still carry the name.
    static Bundle* const bundle = new Bundle();
    return *bundle;
}

std::string Bundle::name() const {
    std::lock_guard lock(bundleMutex());
    return name_;
}

void Bundle::setName(std::string name) {
    std::lock_guard lock(bundleMutex());
    name_ = std::move(name);
}

}  // namespace qvsdk
