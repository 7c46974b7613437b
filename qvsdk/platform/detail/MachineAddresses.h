#pragma once

// The addresses of the machine's network interfaces. Internal to the library: not installed.

#include <string>
#include <vector>

namespace qvsdk::detail {

/// The addresses of the machine's network interfaces now, each as its raw bytes (4 for IPv4, 16
/// for IPv6): the list injected with `Reachability::setInjectedInterfaceAddresses` when there is
/// one, otherwise the kernel's. Safe from any thread.
std::vector<std::string> machineAddressBytes();

}  // namespace qvsdk::detail
