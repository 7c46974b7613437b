#pragma once

// Limits the console lines of one source, such as one video connection, whose peer decides how
// often they are written. Internal to the library: not installed.

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qvsdk {
class Timer;
}

namespace qvsdk::detail {

/// Lines are of one kind when they are written with the same format and the same texts for its %s
/// conversions; numbers do not matter ("found %lu bytes away" is one kind whatever the distance).
/// Of each kind, the first `kBurst` lines go out; while more keep coming, they are counted and the
/// count goes out as one line once per `kWindow`, naming the kind by its format with its texts in
/// place; after a whole `kWindow` without a line of that kind, the next ones go out again. The
/// count goes out by itself at the end of its window when a run loop runs on the limiter's thread,
/// otherwise with the next line of its kind after the window; what is still counted goes out when
/// the limiter ends or is flushed.
///
/// Memory stays bounded whatever texts the peer sends: a kind is told apart by at most
/// `kMaxKeyLength` bytes of format and texts, and at most `kMaxKinds` kinds are kept. When a new
/// kind finds no room, the kinds without a line in their last window and nothing counted are
/// dropped (a new line of theirs starts the same as a first one); when every kind is still busy,
/// the line joins the kind of its format whatever its texts, made when needed in place of the kind
/// whose last line is the oldest (its count goes out then).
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
    /// The kinds a limiter keeps.
    static constexpr std::size_t kMaxKinds = 32;
    /// The bytes of format and texts that tell a kind apart.
    static constexpr std::size_t kMaxKeyLength = 256;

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
    /// Whether a line written with `format` and `args` goes out now; counts it when not. Reads the
    /// texts of `args` without formatting anything and leaves `args` as it was. Used by the console.
    bool admit(const char* format, va_list args);

private:
    struct Kind {
        std::string text;  // the format with the kind's texts in place, as its count names it
        std::chrono::steady_clock::time_point windowStart{};
        std::chrono::steady_clock::time_point lastLine{};
        std::size_t shown = 0;
        std::size_t counted = 0;
        std::shared_ptr<Timer> countTimer{};  // writes the count at the end of the window; never holds the limiter
    };
    using Kinds = std::map<std::string, Kind, std::less<>>;

    Kind& kindFor(const char* format, va_list args, std::chrono::steady_clock::time_point now);
    void dropIdleKinds(std::chrono::steady_clock::time_point now);
    void dropOldestKind();
    void windowEnded(Kind& kind);
    void report(Kind& kind);

    Clock clock_;
    Kinds kinds_;
    bool reporting_ = false;
};

}  // namespace qvsdk::detail
