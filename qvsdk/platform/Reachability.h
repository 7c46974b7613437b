#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk {

/// How a host can be reached now.
enum class NetworkStatus {
    NotReachable = 0,
    ReachableViaWiFi = 1,  ///< through any interface that is not a mobile network one, loopback included
    ReachableViaWWAN = 2,  ///< through a mobile network interface (named wwan*, ppp* or rmnet*)
};

/// The network reachability monitor of one host.
///
/// The status is the kernel's answer to "is there a route to the host": a datagram socket is
/// connected to the host's address (no packet is sent) and the interface holding the local address
/// the kernel chose tells the kind of network. The host's name is resolved once, when the monitor is
/// created: a numeric address at once, a name with the system resolver, which blocks the caller for
/// as long as the resolver takes. A name that does not resolve then counts as not reachable and is
/// resolved again, on the asking thread, each time the status is needed until it resolves.
///
/// While its notifier runs, the monitor watches the kernel's link, address and route changes on the
/// loop that started it. After each batch of changes that arrive together it asks for the route to
/// the host again, and when the route differs from the last one (reachable or not, interface, local
/// address) it posts `changedNotification` with itself as sender to the default notification centre.
/// Changes that leave the route to the host as it was post nothing.
///
/// Use a monitor from the thread that runs its loop (the main loop in this library).
class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    /// The name of the notification posted on every change of reachability.
    static constexpr char changedNotification[] = "kNetworkReachabilityChangedNotification";

    /// A monitor for `hostName`: a host name or a numeric IPv4 or IPv6 address (square brackets
    /// around an IPv6 address are allowed). The notifier is not started.
    static std::shared_ptr<Reachability> create(std::string hostName);

    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    const std::string& hostName() const;

    /// Starts watching for changes on the current run loop (`RunLoop::current()`). Returns false
    /// when the kernel's change notifications cannot be opened. Starting a running notifier does
    /// nothing and returns true.
    bool startNotifier();
    /// Stops watching; no change is announced afterwards. Stopping a stopped notifier does nothing.
    void stopNotifier();

    /// The status now: the injected one if any, otherwise the kernel's answer.
    NetworkStatus currentReachabilityStatus() const;

    /// The status a route through the interface named `interfaceName` gives.
    static NetworkStatus statusForInterfaceName(std::string_view interfaceName);

    /// For tests: makes `currentReachabilityStatus()` answer `status` instead of asking the kernel;
    /// none returns to the kernel's answer. Posts nothing.
    void setInjectedStatus(std::optional<NetworkStatus> status);
    /// For tests: posts `changedNotification` with this monitor as sender, as a real change does,
    /// whether or not the notifier runs.
    void simulateChange();

private:
    struct Impl;
    explicit Reachability(std::string hostName);
    void waitForChanges();
    void readChanges();
    void postChange();

    std::unique_ptr<Impl> impl_;
};

}  // namespace qvsdk
