#pragma once

#include "qvsdk/QVSDKExport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

/// How a host can be reached now.
enum class NetworkStatus {
    Unknown = -1,  ///< the host's name is being resolved: no answer yet
    NotReachable = 0,
    ReachableViaWiFi = 1,  ///< through any interface that is not a mobile network one, loopback included
    ReachableViaWWAN = 2,  ///< through a mobile network interface (named wwan*, ppp* or rmnet*)
};

/// The network reachability monitor of one host.
///
/// The status is the kernel's answer to "is there a route to the host": a datagram socket is
/// connected to the host's address (no packet is sent) and the interface holding the local address
/// the kernel chose tells the kind of network. The host's name is resolved once: a numeric address at
/// once, when the monitor is created; a name by the system resolver in the background, never blocking
/// the loop. Until the resolver's answer arrives on the loop that created the monitor the status is
/// `Unknown`. A name that does not resolve counts as not reachable and is resolved again (in the
/// background as well) when the status is asked for or the network changes, until it resolves.
///
/// While its notifier runs, the monitor watches the kernel's link, address and route changes on the
/// loop that started it. After each batch of changes that arrive together it asks for the route to
/// the host again, and when the route differs from the last one (reachable or not, interface, local
/// address) it posts `changedNotification` with itself as sender to the default notification centre.
/// Changes that leave the route to the host as it was post nothing. The first answer of the resolver
/// sets the route the changes are compared with and posts nothing; an answer after a failed look-up
/// is compared like a change.
///
/// Use a monitor from the thread that runs its loop (the main loop in this library).
class QVSDK_EXPORT Reachability : public std::enable_shared_from_this<Reachability> {
public:
    /// The name of the notification posted on every change of reachability.
    static constexpr char changedNotification[] = "kNetworkReachabilityChangedNotification";

    /// A monitor for `hostName`: a host name or a numeric IPv4 or IPv6 address (square brackets
    /// around an IPv6 address are allowed). The notifier is not started.
    static std::shared_ptr<Reachability> create(std::string hostName);

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    /// The host whose reachability is watched.
    const std::string& hostName() const;

    /// Starts watching for changes on the current run loop (`RunLoop::current()`). Returns false
    /// when the kernel's change notifications cannot be opened. Starting a running notifier does
    /// nothing and returns true.
    bool startNotifier();
    /// Stops watching; no change is announced afterwards. Stopping a stopped notifier does nothing.
    void stopNotifier();

    /// The status now: the injected one if any, `Unknown` while the host's name is being resolved for
    /// the first time, otherwise the kernel's answer. A name whose last look-up failed is looked up
    /// again in the background and is not reachable meanwhile.
    NetworkStatus currentReachabilityStatus();

    /// The status a route through the interface named `interfaceName` gives.
    static NetworkStatus statusForInterfaceName(std::string_view interfaceName);

    /// For tests: makes `currentReachabilityStatus()` answer `status` instead of asking the kernel;
    /// none returns to the kernel's answer. Posts nothing.
    void setInjectedStatus(std::optional<NetworkStatus> status);
    /// For tests: posts `changedNotification` with this monitor as sender, as a real change does,
    /// whether or not the notifier runs.
    void simulateChange();
    /// For tests: makes the library take `addresses` (numeric IPv4 or IPv6 addresses; a text that is
    /// neither is left out) as the addresses of the machine's network interfaces instead of the
    /// kernel's list; none returns to the kernel's list. On a change of reachability the library
    /// ends at once every exchange under way whose connection's local address is not among them.
    /// Posts nothing. Safe from any thread.
    static void setInjectedInterfaceAddresses(std::optional<std::vector<std::string>> addresses);

private:
    struct Impl;
    explicit Reachability(std::string hostName);
    void waitForChanges();
    void readChanges();
    void postChange();
    void resolve();
    void resolved(bool first);

    std::unique_ptr<Impl> impl_;
};

}  // namespace qvsdk
