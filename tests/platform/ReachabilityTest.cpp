/*
 * Tests Reachability, which reports whether a host is reachable and over which kind of interface,
 * against the real kernel. Numeric addresses are answered at once, while names are resolved in the
 * background and settle on the main RunLoop. A started notifier posts changedNotification through
 * the default NotificationCenter, with the monitor as sender. ReachabilityNotifications records
 * those senders, KernelNetwork adds and removes loopback addresses and unreachable routes over
 * netlink to cause real changes, and Undo removes them again if an assertion ends a test early.
 * The kernel tests skip when the process may not change the network.
 */
#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/RunLoop.h"

#include "support/MainLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

/// Records the reachability notifications the default centre delivers.
class ReachabilityNotifications {
public:
    // The observer stays registered through token_ for this object's lifetime. Each delivery
    // appends the sender, so counts can be taken per monitor.
    ReachabilityNotifications()
        : token_(NotificationCenter::defaultCenter().addObserver(
              Reachability::changedNotification, [this](const Notification& n) { senders_.push_back(n.sender); })) {}

    int countFrom(const std::shared_ptr<Reachability>& monitor) const {
        // Compares the stored pointers with the monitor's, so a second monitor for the same host
        // is counted separately.
        return static_cast<int>(std::count(senders_.begin(), senders_.end(), monitor));
    }
    bool waitFor(const std::shared_ptr<Reachability>& monitor, int count) {
        // Drives the main loop until the monitor has sent at least count notifications. Returns
        // false if the wait limit passes first.
        return RunLoop::main().runUntil([&] { return countFrom(monitor) >= count; }, test::kWaitLimit);
    }
    /// Runs the loop until every notification posted so far has been delivered.
    void deliverPending() {
        // Posts a marker after whatever is already queued and waits for it. This relies on
        // delivery in posting order: once the marker arrives, every earlier post has arrived too.
        bool marked = false;
        auto marker =
            NotificationCenter::defaultCenter().addObserver("marker", [&](const Notification&) { marked = true; });
        NotificationCenter::defaultCenter().post("marker");
        // ASSERT_TRUE in a void helper returns only from the helper, not from the calling test.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return marked; }, test::kWaitLimit));
    }

private:
    // Holding the senders as shared_ptr keeps each monitor that has reported alive until this
    // recorder goes.
    std::vector<std::shared_ptr<void>> senders_;
    // Declared after senders_, so it is destroyed first, in reverse order of declaration, before
    // the vector its callback appends to.
    NotificationCenter::ObserverToken token_;
};

/// Adds and removes loopback addresses and unreachable routes through the kernel's routing socket.
/// Needs the right to administer the network; each operation returns 0 or an errno value.
class KernelNetwork {
public:
    // A raw NETLINK_ROUTE socket. If it cannot be opened, fd_ stays negative and every request
    // returns EAFNOSUPPORT instead of failing harder.
    KernelNetwork() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~KernelNetwork() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    KernelNetwork(const KernelNetwork&) = delete;
    KernelNetwork& operator=(const KernelNetwork&) = delete;

    // NLM_F_EXCL makes the kernel refuse an address that already exists rather than replace it. A
    // nonzero result therefore means this test did not add it and must not remove it.
    int addLoopbackAddress(in_addr address) { return changeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, address); }
    int removeLoopbackAddress(in_addr address) { return changeAddress(RTM_DELADDR, 0, address); }
    // Created in universe scope as an unreachable route, so look-ups of the destination find it
    // before any wider route.
    int addUnreachableRoute(in_addr destination) {
        return changeRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, RT_SCOPE_UNIVERSE, destination);
    }
    int removeUnreachableRoute(in_addr destination) {
        return changeRoute(RTM_DELROUTE, 0, RT_SCOPE_NOWHERE, destination);
    }

private:
    // One request buffer: the netlink header, then the address or route body, then space for the
    // appended attributes. The 64 bytes easily hold two IPv4 attributes of 8 bytes each.
    struct Message {
        nlmsghdr header;
        union {
            ifaddrmsg address;
            rtmsg route;
        };
        char attributes[64];
    };

    static void addAttribute(Message& message, unsigned short type, const void* data, std::size_t size) {
        // Places the attribute at the aligned end of the message so far and grows nlmsg_len past
        // it. For an address request: the body gives nlmsg_len 24, the first 4-byte address
        // attribute (rta_len 8) takes it to 32, and the second to 40.
        auto* attribute =
            reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&message) + NLMSG_ALIGN(message.header.nlmsg_len));
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
        message.header.nlmsg_len = NLMSG_ALIGN(message.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    }

    static Message newMessage(unsigned short type, unsigned short flags, std::size_t bodySize) {
        // Value-initialised, so unset header fields, body fields and attribute bytes are zero.
        Message message{};
        message.header.nlmsg_len = NLMSG_LENGTH(bodySize);
        message.header.nlmsg_type = type;
        // NLM_F_ACK makes the kernel answer with an error message even on success; that answer is
        // what request waits for.
        message.header.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | NLM_F_ACK | flags);
        return message;
    }

    int changeAddress(unsigned short type, unsigned short flags, in_addr address) {
        Message message = newMessage(type, flags, sizeof(ifaddrmsg));
        message.address.ifa_family = AF_INET;
        // A /32 host-scope address on the loopback interface, so the address covers exactly the
        // one test host.
        message.address.ifa_prefixlen = 32;
        message.address.ifa_scope = RT_SCOPE_HOST;
        message.address.ifa_index = ::if_nametoindex("lo");
        // IFA_LOCAL and IFA_ADDRESS carry the same address, as for an interface that is not
        // point-to-point.
        addAttribute(message, IFA_LOCAL, &address, sizeof address);
        addAttribute(message, IFA_ADDRESS, &address, sizeof address);
        return request(message);
    }

    int changeRoute(unsigned short type, unsigned short flags, unsigned char scope, in_addr destination) {
        Message message = newMessage(type, flags, sizeof(rtmsg));
        message.route.rtm_family = AF_INET;
        message.route.rtm_dst_len = 32;
        message.route.rtm_table = RT_TABLE_MAIN;
        message.route.rtm_protocol = RTPROT_BOOT;
        message.route.rtm_scope = scope;
        message.route.rtm_type = RTN_UNREACHABLE;
        // An unreachable route has no gateway or output interface, so the destination is its only
        // attribute.
        addAttribute(message, RTA_DST, &destination, sizeof destination);
        return request(message);
    }

    int request(Message& message) {
        if (fd_ < 0) {
            return EAFNOSUPPORT;
        }
        // A fresh sequence number per request lets the reply loop ignore stray messages left over
        // from earlier requests.
        message.header.nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        // A zero nl_pid addresses the kernel.
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
            0) {
            return errno;
        }
        char reply[4096];
        // Reads until the acknowledgement for this sequence arrives. EINTR retries; any other
        // receive error ends the request with that errno.
        for (;;) {
            const ssize_t received = ::recv(fd_, reply, sizeof reply, 0);
            if (received < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            int length = static_cast<int>(received);
            // NLMSG_OK and NLMSG_NEXT walk every message packed into one datagram, counting length
            // down as they go.
            for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                if (header->nlmsg_seq == sequence_ && header->nlmsg_type == NLMSG_ERROR) {
                    // nlmsgerr holds a negative errno, or 0 for a plain acknowledgement. Negating
                    // it gives 0 on success, or the positive errno that the tests pass to
                    // strerror.
                    return -static_cast<nlmsgerr*>(NLMSG_DATA(header))->error;
                }
            }
        }
    }

    int fd_;
    unsigned sequence_ = 0;
};

/// An address of the benchmarking range 198.18.0.0/15 of its own for this process and purpose, so
/// that test programs running side by side do not meet.
in_addr testAddress(unsigned char second) {
    // Example: process id 70000 (0x11170) keeps its low 16 bits 0x1170, so testAddress(18) is
    // 198.18.17.112. Process ids 65536 apart share an address.
    const unsigned pid = static_cast<unsigned>(::getpid());
    in_addr address{};
    address.s_addr = htonl((198u << 24) | (unsigned{second} << 16) | (pid & 0xFFFFu));
    return address;
}

std::string text(in_addr address) {
    char buffer[INET_ADDRSTRLEN];
    // INET_ADDRSTRLEN holds any dotted IPv4 text with its terminator. The returned pointer into
    // buffer is copied into the string before buffer goes out of scope.
    return ::inet_ntop(AF_INET, &address, buffer, sizeof buffer);
}

/// Runs `undo` when it goes out of scope, so that a failing test leaves the network as it was.
class Undo {
public:
    explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
    // Runs only if not dismissed. The undo's result is ignored, since it only cleans up.
    ~Undo() {
        if (undo_) {
            undo_();
        }
    }
    // Called once the test takes over the removal itself and checks its result.
    void dismiss() { undo_ = nullptr; }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;

private:
    std::function<void()> undo_;
};

TEST(ReachabilityTest, InterfaceNamesOfMobileNetworksGiveWWANAndAllOthersWiFi) {
    struct Case {
        const char* name;
        NetworkStatus status;
    };
    // The cases show that wwan0, ppp0 and rmnet_data0 count as mobile, but enwwan0 (wwan not at
    // the start) and WWAN0 (other case) do not. Everything else, the empty name included, falls
    // back to WiFi.
    const Case cases[] = {
        {"wwan0", NetworkStatus::ReachableViaWWAN},
        {"ppp0", NetworkStatus::ReachableViaWWAN},
        {"rmnet_data0", NetworkStatus::ReachableViaWWAN},
        {"wlan0", NetworkStatus::ReachableViaWiFi},
        {"eth0", NetworkStatus::ReachableViaWiFi},
        {"lo", NetworkStatus::ReachableViaWiFi},
        {"enwwan0", NetworkStatus::ReachableViaWiFi},
        {"WWAN0", NetworkStatus::ReachableViaWiFi},
        {"", NetworkStatus::ReachableViaWiFi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Reachability::statusForInterfaceName(c.name), c.status) << c.name;
    }
}

// Waits on the main loop until the monitor's first look-up has answered; returns the status then.
NetworkStatus settledStatus(Reachability& monitor) {
    // Allows 30 s rather than the usual wait limit, because a name look-up can run into the
    // resolver's time-outs.
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return monitor.currentReachabilityStatus() != NetworkStatus::Unknown; }, 30s));
    return monitor.currentReachabilityStatus();
}

TEST(ReachabilityTest, LoopbackHostsAreReachableViaWiFi) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto monitor = Reachability::create(host);
        EXPECT_EQ(monitor->hostName(), host);
        EXPECT_EQ(settledStatus(*monitor), NetworkStatus::ReachableViaWiFi) << host;
    }
}

TEST(ReachabilityTest, NumericAddressIsKnownAtOnce) {
    // Bracketed and empty hosts skip the resolver too. The empty one settles as NotReachable, as a
    // later test shows.
    for (const char* host : {"127.0.0.1", "[127.0.0.1]", ""}) {
        EXPECT_NE(Reachability::create(host)->currentReachabilityStatus(), NetworkStatus::Unknown) << host;
    }
}

// A name is resolved in the background: creating the monitor and asking for its status never wait
// for the resolver, which takes its time-outs exactly when the network is in trouble.
TEST(ReachabilityTest, NameIsUnknownUntilTheResolverAnswersOnTheLoop) {
    struct Case {
        const char* host;
        NetworkStatus settled;
    };
    for (const Case& c : {Case{"localhost", NetworkStatus::ReachableViaWiFi},
                          Case{"no-such-host.invalid", NetworkStatus::NotReachable}}) {
        SCOPED_TRACE(c.host);
        auto monitor = Reachability::create(c.host);
        EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::Unknown);
        EXPECT_EQ(settledStatus(*monitor), c.settled);
    }
}

TEST(ReachabilityTest, FirstAnswerOfTheResolverIsNoChange) {
    ReachabilityNotifications notifications;
    auto monitor = Reachability::create("localhost");
    // Starts the notifier before the first answer. The step from Unknown to that answer must post
    // nothing.
    ASSERT_TRUE(monitor->startNotifier());
    EXPECT_EQ(settledStatus(*monitor), NetworkStatus::ReachableViaWiFi);
    // Flushes anything queued, so a count of 0 means nothing was posted rather than that it is
    // still waiting.
    notifications.deliverPending();
    EXPECT_EQ(notifications.countFrom(monitor), 0);
}

TEST(ReachabilityTest, MonitorDestroyedDuringItsLookUpIsNotCalledBack) {
    std::weak_ptr<Reachability> gone;
    {
        auto monitor = Reachability::create("localhost");
        monitor->startNotifier();
        gone = monitor;
    }
    // The started look-up holds no strong reference: the weak pointer expires as soon as the only
    // shared_ptr leaves the block.
    EXPECT_TRUE(gone.expired());
    // The cancelled look-up's answer still arrives on the loop; it must find nothing to touch.
    auto witness = Reachability::create("localhost");
    // Settling the witness runs the main loop for a look-up of the same name, which gives the
    // earlier answer time to arrive.
    EXPECT_EQ(settledStatus(*witness), NetworkStatus::ReachableViaWiFi);
}

TEST(ReachabilityTest, BracketedIPv6AddressIsTheAddress) {
    // Unbracketed ::1 serves as the probe: NotReachable means this machine has no IPv6 loopback,
    // so the bracketed form could not pass.
    if (Reachability::create("::1")->currentReachabilityStatus() == NetworkStatus::NotReachable) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // hostName keeps the brackets as given, while the status comes from the address inside them.
    auto monitor = Reachability::create("[::1]");
    EXPECT_EQ(monitor->hostName(), "[::1]");
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
}

TEST(ReachabilityTest, HostWithoutAnAddressIsNotReachable) {
    // An empty host has no address to look up, so it is NotReachable at once.
    EXPECT_EQ(Reachability::create("")->currentReachabilityStatus(), NetworkStatus::NotReachable);
}

TEST(ReachabilityTest, InjectedStatusOverridesTheKernelUntilCleared) {
    auto monitor = Reachability::create("127.0.0.1");
    for (auto status : {NetworkStatus::NotReachable, NetworkStatus::ReachableViaWWAN}) {
        // An injected status replaces the kernel's answer in currentReachabilityStatus; nullopt
        // brings back the real one.
        monitor->setInjectedStatus(status);
        EXPECT_EQ(monitor->currentReachabilityStatus(), status);
    }
    monitor->setInjectedStatus(std::nullopt);
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
}

TEST(ReachabilityTest, SimulatedChangePostsExactlyOneNotificationWithTheMonitorAsSender) {
    ReachabilityNotifications notifications;
    auto monitor = Reachability::create("127.0.0.1");
    auto bystander = Reachability::create("127.0.0.1");
    ASSERT_TRUE(monitor->startNotifier());
    // Only monitor is started. The bystander watches the same host without a notifier and must
    // receive nothing.
    monitor->setInjectedStatus(NetworkStatus::NotReachable);
    monitor->simulateChange();
    ASSERT_TRUE(notifications.waitFor(monitor, 1));
    // After the first notification arrives, flushing the rest shows that no second one was queued.
    notifications.deliverPending();
    EXPECT_EQ(notifications.countFrom(monitor), 1);
    EXPECT_EQ(notifications.countFrom(bystander), 0);
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::NotReachable);
    monitor->stopNotifier();
}

TEST(ReachabilityTest, StartingTwiceAndStoppingTwiceAreHarmless) {
    auto monitor = Reachability::create("127.0.0.1");
    EXPECT_TRUE(monitor->startNotifier());
    // A second start while already running still returns true.
    EXPECT_TRUE(monitor->startNotifier());
    monitor->stopNotifier();
    monitor->stopNotifier();
    EXPECT_TRUE(monitor->startNotifier());
}

TEST(ReachabilityTest, NewLoopbackAddressForTheHostIsAnnouncedAndItsRemovalToo) {
    // 18 picks the 198.18 half of the range, apart from the route test's 198.19, so the two kernel
    // tests never touch each other's address.
    const in_addr address = testAddress(18);
    ReachabilityNotifications notifications;
    auto monitor = Reachability::create(text(address));
    // stopped is started and then stopped before the change, to show that stopping ends its
    // notifications. elsewhere watches a host whose route is untouched.
    auto stopped = Reachability::create(text(address));
    auto elsewhere = Reachability::create("127.0.0.1");  // its route does not change
    ASSERT_TRUE(monitor->startNotifier());
    ASSERT_TRUE(stopped->startNotifier());
    ASSERT_TRUE(elsewhere->startNotifier());
    stopped->stopNotifier();

    KernelNetwork kernel;
    // Needs the right to administer the network. Without it the kernel refuses, and the test skips
    // instead of failing.
    if (const int error = kernel.addLoopbackAddress(address)) {
        GTEST_SKIP() << "cannot add " << text(address) << " to the loopback interface: " << std::strerror(error);
    }
    // Registered straight after a successful add, so any failing ASSERT below still removes the
    // address.
    Undo undo([&] { kernel.removeLoopbackAddress(address); });

    // The address and its route are in place before the loop runs, so they arrive as one batch.
    ASSERT_TRUE(notifications.waitFor(monitor, 1));
    notifications.deliverPending();
    EXPECT_EQ(notifications.countFrom(monitor), 1);
    EXPECT_EQ(notifications.countFrom(stopped), 0);
    EXPECT_EQ(notifications.countFrom(elsewhere), 0);
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);

    // Dismissed first so the address is not removed twice; the removal and its notification are
    // now under test.
    undo.dismiss();
    ASSERT_EQ(kernel.removeLoopbackAddress(address), 0);
    ASSERT_TRUE(notifications.waitFor(monitor, 2));
    notifications.deliverPending();
    EXPECT_EQ(notifications.countFrom(monitor), 2);
    EXPECT_EQ(notifications.countFrom(elsewhere), 0);
}

TEST(ReachabilityTest, UnreachableRouteToTheHostMakesItNotReachableUntilRemoved) {
    const in_addr address = testAddress(19);
    ReachabilityNotifications notifications;
    auto monitor = Reachability::create(text(address));
    // Without an existing route, adding an unreachable one would change nothing the monitor could
    // report.
    const NetworkStatus before = monitor->currentReachabilityStatus();
    if (before == NetworkStatus::NotReachable) {
        GTEST_SKIP() << "no route to " << text(address) << " here to begin with";
    }
    ASSERT_TRUE(monitor->startNotifier());

    KernelNetwork kernel;
    if (const int error = kernel.addUnreachableRoute(address)) {
        GTEST_SKIP() << "cannot add an unreachable route to " << text(address) << ": " << std::strerror(error);
    }
    Undo undo([&] { kernel.removeUnreachableRoute(address); });
    // Adding the route is one change, so the first notification brings NotReachable.
    ASSERT_TRUE(notifications.waitFor(monitor, 1));
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::NotReachable);

    undo.dismiss();
    ASSERT_EQ(kernel.removeUnreachableRoute(address), 0);
    ASSERT_TRUE(notifications.waitFor(monitor, 2));
    // Removing the route returns the status to whatever it was before; the exact value depends on
    // this machine's routes.
    EXPECT_EQ(monitor->currentReachabilityStatus(), before);
}

TEST(ReachabilityTest, RunningNotifierDoesNotKeepItsMonitorAlive) {
    std::weak_ptr<Reachability> gone;
    {
        auto monitor = Reachability::create("127.0.0.1");
        ASSERT_TRUE(monitor->startNotifier());
        gone = monitor;
    }
    EXPECT_TRUE(gone.expired());
    RunLoop::main().poll();  // the ended wait completes without touching the monitor
}

}  // namespace
}  // namespace qvsdk
