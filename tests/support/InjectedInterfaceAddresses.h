#pragma once

#include "qvsdk/platform/Reachability.h"

#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {

/// Sets the machine's interface addresses as the library sees them for as long as it lives (none:
/// the kernel's list), then returns to the kernel's list.
class InjectedInterfaceAddresses {
public:
    explicit InjectedInterfaceAddresses(std::optional<std::vector<std::string>> addresses) {
        Reachability::setInjectedInterfaceAddresses(std::move(addresses));
    }
    ~InjectedInterfaceAddresses() { Reachability::setInjectedInterfaceAddresses(std::nullopt); }
    InjectedInterfaceAddresses(const InjectedInterfaceAddresses&) = delete;
    InjectedInterfaceAddresses& operator=(const InjectedInterfaceAddresses&) = delete;
};

}  // namespace qvsdk::test
