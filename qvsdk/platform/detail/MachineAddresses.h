#pragma once

// The addresses of the machine's network interfaces. Internal to the library: not installed.

#include <optional>
#include <string>
#include <vector>

namespace qvsdk::detail {

/// The addresses of the machine's network interfaces now, each as its raw bytes (4 for IPv4, 16
/// for IPv6): the list injected with `Reachability::setInjectedInterfaceAddresses` when there is
/// one, otherwise the kernel's; none when the kernel's list cannot be read. Safe from any thread.
std::optional<std::vector<std::string>> machineAddressBytes();

}  // namespace qvsdk::detail
