#pragma once

// Limits the console lines of one source, such as one video connection, whose peer decides how
// often they are written. Internal to the library: not installed.

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qvsdk::detail {

/// Lines are of one kind when they are written with the same format. Of each kind, the first
/// `kBurst` lines go out; while more keep coming, they are counted and the count goes out as one
/// line once per `kWindow`; after a whole `kWindow` without a line of that kind, the next ones go
/// out again. What is still counted goes out when the limiter ends or is flushed.
///
/// A limiter applies to the lines written on the thread that runs a `Scope` of it, while the scope
/// lasts. Use it on one thread only.
class QVSDK_EXPORT ConsoleLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Lines of one kind that go out before the rest are counted.
    static constexpr std::size_t kBurst = 10;
    /// How often a count goes out while lines of a kind keep coming.
    static constexpr std::chrono::seconds kWindow{1};

    /// A limiter that reads the time from `clock`.
    explicit ConsoleLimiter(Clock clock = [] { return std::chrono::steady_clock::now(); });
    /// Writes what is still counted.
    ~ConsoleLimiter();
    ConsoleLimiter(const ConsoleLimiter&) = delete;
    ConsoleLimiter& operator=(const ConsoleLimiter&) = delete;

    /// Writes what is counted now.
    void flush();

    /// Makes `limiter` judge the console lines of this thread while it lasts; scopes nest.
    class Scope {
    public:
        explicit Scope(ConsoleLimiter& limiter);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ConsoleLimiter* previous_;
    };

    /// The limiter of this thread's innermost scope, if any. Used by the console.
    static ConsoleLimiter* current();
    /// Whether a line written with `format` goes out now; counts it when not. Used by the console.
    bool admit(const char* format);

private:
    struct Kind {
        std::chrono::steady_clock::time_point windowStart;
        std::size_t shown = 0;
        std::size_t counted = 0;
    };

    void report(const std::string& format, Kind& kind);

    Clock clock_;
    std::map<std::string, Kind, std::less<>> kinds_;
    bool reporting_ = false;
};

}  // namespace qvsdk::detail
