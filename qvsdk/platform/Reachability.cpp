#include "qvsdk/platform/Reachability.h"

#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/MachineAddresses.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvsdk {

namespace asio = boost::asio;

namespace {

/// The kernel's change groups the monitor listens to.
constexpr unsigned netlinkGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

/// Any port will do: the socket is only connected to learn the route, nothing is sent.
constexpr char probePort[] = "9";

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

/// The route the kernel picks to the host: enough to tell one route from another.
struct Route {
    std::string interfaceName;
    std::string localAddress;  // the raw address bytes
    bool loopback = false;
    friend bool operator==(const Route&, const Route&) = default;
};

std::string addressBytes(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    }
    return {};
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

/// The route to `address`, or none when the kernel has none.
std::optional<Route> routeTo(const Address& address) {
    FileDescriptor probe(::socket(address.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) {
        return std::nullopt;
    }
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        return std::nullopt;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        return std::nullopt;
    }
    Route route;
    route.localAddress = addressBytes(reinterpret_cast<const sockaddr*>(&local));

    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == local.ss_family &&
                addressBytes(entry->ifa_addr) == route.localAddress) {
                route.interfaceName = entry->ifa_name;
                route.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
                break;
            }
        }
        ::freeifaddrs(interfaces);
    }
    return route;
}

/// The machine's addresses as tests inject them, in place of the kernel's. Never destroyed: exchanges
/// may look at them until the process ends.
struct InjectedAddresses {
    static InjectedAddresses& shared() {
        static InjectedAddresses* const injected = new InjectedAddresses();
        return *injected;
    }
    std::mutex mutex;
    std::optional<std::vector<std::string>> addresses;  // raw bytes
};

std::string withoutBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

std::optional<std::vector<std::string>> detail::machineAddressBytes() {
    {
        auto& injected = InjectedAddresses::shared();
        std::lock_guard lock(injected.mutex);
        if (injected.addresses) {
            return *injected.addresses;
        }
    }
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        return std::nullopt;
    }
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6)) {
            addresses.push_back(addressBytes(entry->ifa_addr));
        }
    }
    ::freeifaddrs(interfaces);
    return addresses;
}

void Reachability::setInjectedInterfaceAddresses(std::optional<std::vector<std::string>> addresses) {
    std::optional<std::vector<std::string>> bytes;
    if (addresses) {
        bytes.emplace();
        for (const std::string& text : *addresses) {
            in6_addr v6{};
            in_addr v4{};
            const std::string host = withoutBrackets(text);
            if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
                bytes->emplace_back(reinterpret_cast<const char*>(&v4), sizeof v4);
            } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
                bytes->emplace_back(reinterpret_cast<const char*>(&v6), sizeof v6);
            }
        }
    }
    auto& injected = InjectedAddresses::shared();
    std::lock_guard lock(injected.mutex);
    injected.addresses = std::move(bytes);
}

struct QVSDK_NO_EXPORT Reachability::Impl {
    Impl(std::string name, asio::io_context& loop) : hostName(std::move(name)), context(loop) {}

    /// Takes the host's address when the host is a numeric address; returns whether it was one. Never
    /// asks the resolver.
    bool takeNumericAddress() {
        const std::string host = withoutBrackets(hostName);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* results = nullptr;
        if (host.empty() || ::getaddrinfo(host.c_str(), probePort, &hints, &results) != 0) {
            return false;
        }
        for (const addrinfo* result = results; result; result = result->ai_next) {
            take(result->ai_addr, result->ai_addrlen);
        }
        ::freeaddrinfo(results);
        return !addresses.empty();
    }

    void take(const sockaddr* address, std::size_t length) {
        if ((address->sa_family == AF_INET || address->sa_family == AF_INET6) && length <= sizeof(sockaddr_storage)) {
            Address taken;
            std::memcpy(&taken.storage, address, length);
            taken.length = static_cast<socklen_t>(length);
            addresses.push_back(taken);
        }
    }

    /// The route to the first of the host's addresses that has one; none while no address is known.
    std::optional<Route> route() const {
        for (const auto& address : addresses) {
            if (auto found = routeTo(address)) {
                return found;
            }
        }
        return std::nullopt;
    }

    enum class Lookup {
        Pending,  // the first answer of the resolver has not arrived
        Done,     // the host has addresses
        Failed,   // the last look-up gave no address
    };

    std::string hostName;
    asio::io_context& context;  // the loop that created the monitor: the resolver answers there
    std::vector<Address> addresses;
    Lookup lookup = Lookup::Failed;
    bool resolving = false;
    std::unique_ptr<asio::ip::udp::resolver> resolver;
    std::optional<NetworkStatus> injectedStatus;

    std::unique_ptr<asio::posix::stream_descriptor> changes;  // the kernel's change socket while watching
    std::optional<Route> lastRoute;
    std::array<char, 16384> buffer{};
};

std::shared_ptr<Reachability> Reachability::create(std::string hostName) {
    std::shared_ptr<Reachability> reachability(new Reachability(std::move(hostName)));
    Impl& impl = *reachability->impl_;
    if (impl.takeNumericAddress()) {
        impl.lookup = Impl::Lookup::Done;
    } else if (!withoutBrackets(impl.hostName).empty()) {
        impl.lookup = Impl::Lookup::Pending;
        reachability->resolve();
    }
    return reachability;
}

void Reachability::resolve() {
    const std::string host = withoutBrackets(impl_->hostName);
    if (impl_->resolving || host.empty()) {
        return;
    }
    impl_->resolving = true;
    if (!impl_->resolver) {
        impl_->resolver = std::make_unique<asio::ip::udp::resolver>(impl_->context);
    }
    // The look-up runs on the resolver's own thread; its answer is handled on the loop. Destroying the
    // monitor cancels it: the answer then finds no monitor.
    impl_->resolver->async_resolve(
        host, probePort, asio::ip::udp::resolver::numeric_service,
        [weak = weak_from_this()](const boost::system::error_code& error,
                                  const asio::ip::udp::resolver::results_type& results) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted) {
                return;
            }
            Impl& impl = *self->impl_;
            impl.resolving = false;
            impl.addresses.clear();
            if (!error) {
                for (const auto& entry : results) {
                    impl.take(entry.endpoint().data(), entry.endpoint().size());
                }
            }
            const bool first = impl.lookup == Impl::Lookup::Pending;
            impl.lookup = impl.addresses.empty() ? Impl::Lookup::Failed : Impl::Lookup::Done;
            self->resolved(first);
        });
}

void Reachability::resolved(bool first) {
    if (!impl_->changes) {
        return;  // nothing to compare with: the status is asked for when it is needed
    }
    auto route = impl_->route();
    if (first) {
        impl_->lastRoute = std::move(route);  // the route changes are compared with from now on
    } else if (route != impl_->lastRoute) {
        impl_->lastRoute = std::move(route);
        postChange();
    }
}

Reachability::Reachability(std::string hostName)
    : impl_(std::make_unique<Impl>(std::move(hostName), RunLoop::current().context())) {}

Reachability::~Reachability() = default;

const std::string& Reachability::hostName() const { return impl_->hostName; }

bool Reachability::startNotifier() {
    if (impl_->changes) {
        return true;
    }
    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (socket.get() < 0) {
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = netlinkGroups;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return false;
    }
    boost::system::error_code error;
    auto changes = std::make_unique<asio::posix::stream_descriptor>(RunLoop::current().context());
    changes->assign(socket.get(), error);
    if (error) {
        return false;
    }
    socket.release();
    impl_->changes = std::move(changes);
    // Taken after subscribing, so that a change from now on is compared with this route. While the
    // first look-up runs there is none yet; its answer sets it.
    impl_->lastRoute = impl_->route();
    waitForChanges();
    return true;
}

void Reachability::stopNotifier() {
    if (!impl_->changes) {
        return;
    }
    boost::system::error_code ignored;
    impl_->changes->close(ignored);
    impl_->changes.reset();
    impl_->lastRoute.reset();
}

void Reachability::waitForChanges() {
    impl_->changes->async_wait(asio::posix::descriptor_base::wait_read,
                               [weak = weak_from_this()](const boost::system::error_code& error) {
                                   if (error) {
                                       return;  // stopped, or the monitor is gone
                                   }
                                   if (auto self = weak.lock(); self && self->impl_->changes) {
                                       self->readChanges();
                                   }
                               });
}

void Reachability::readChanges() {
    // Everything that has arrived counts as one batch; the messages themselves are not needed, as
    // the route is asked for again.
    const int fd = impl_->changes->native_handle();
    bool changed = false;
    for (;;) {
        const ssize_t received = ::recv(fd, impl_->buffer.data(), impl_->buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            changed = true;
        } else if (received < 0 && errno == ENOBUFS) {
            changed = true;  // the kernel dropped messages: something changed
        } else if (!(received < 0 && errno == EINTR)) {
            break;
        }
    }
    if (changed) {
        if (impl_->lookup == Impl::Lookup::Failed) {
            resolve();  // perhaps the name resolves on the new network; the answer is compared then
        }
        auto route = impl_->route();
        if (route != impl_->lastRoute) {
            impl_->lastRoute = std::move(route);
            postChange();
        }
    }
    waitForChanges();
}

void Reachability::postChange() { NotificationCenter::defaultCenter().post(changedNotification, shared_from_this()); }

NetworkStatus Reachability::currentReachabilityStatus() {
    if (impl_->injectedStatus) {
        return *impl_->injectedStatus;
    }
    switch (impl_->lookup) {
    case Impl::Lookup::Pending:
        return NetworkStatus::Unknown;
    case Impl::Lookup::Failed:
        resolve();
        return NetworkStatus::NotReachable;
    case Impl::Lookup::Done:
        break;
    }
    const auto route = impl_->route();
    if (!route) {
        return NetworkStatus::NotReachable;
    }
    return route->loopback ? NetworkStatus::ReachableViaWiFi : statusForInterfaceName(route->interfaceName);
}

NetworkStatus Reachability::statusForInterfaceName(std::string_view interfaceName) {
    for (std::string_view mobile : {"wwan", "ppp", "rmnet"}) {
        if (interfaceName.starts_with(mobile)) {
            return NetworkStatus::ReachableViaWWAN;
        }
    }
    return NetworkStatus::ReachableViaWiFi;
}

void Reachability::setInjectedStatus(std::optional<NetworkStatus> status) { impl_->injectedStatus = status; }

void Reachability::simulateChange() { postChange(); }

}  // namespace qvsdk
