#include "qvsdk/platform/detail/ConsoleLimiter.h"

#include "qvsdk/platform/Console.h"

namespace qvsdk::detail {

namespace {
thread_local ConsoleLimiter* currentLimiter = nullptr;
}  // namespace

ConsoleLimiter::ConsoleLimiter(Clock clock) : clock_(std::move(clock)) {}

ConsoleLimiter::~ConsoleLimiter() {
    flush();
}

void ConsoleLimiter::flush() {
    for (auto& [format, kind] : kinds_) {
        report(format, kind);
    }
}

ConsoleLimiter::Scope::Scope(ConsoleLimiter& limiter) : previous_(currentLimiter) {
    currentLimiter = &limiter;
}

ConsoleLimiter::Scope::~Scope() {
    currentLimiter = previous_;
}

ConsoleLimiter* ConsoleLimiter::current() {
    return currentLimiter;
}

bool ConsoleLimiter::admit(const char* format) {
    if (reporting_) {
        return true;
    }
    const auto now = clock_();
    auto found = kinds_.find(std::string_view(format));
    if (found == kinds_.end()) {
        found = kinds_.emplace(format, Kind{now}).first;
    }
    Kind& kind = found->second;
    if (now - kind.windowStart >= kWindow) {
        // Lines that keep coming stay counted; a whole window without one ends the flood.
        const bool quiet = kind.counted == 0 || now - kind.windowStart >= 2 * kWindow;
        report(found->first, kind);
        kind.windowStart = now;
        if (quiet) {
            kind.shown = 0;
        }
    }
    if (kind.shown < kBurst) {
        ++kind.shown;
        return true;
    }
    ++kind.counted;
    return false;
}

void ConsoleLimiter::report(const std::string& format, Kind& kind) {
    if (kind.counted == 0) {
        return;
    }
    reporting_ = true;
    console("%lu more lines like \"%s\" were not shown", static_cast<unsigned long>(kind.counted), format.c_str());
    reporting_ = false;
    kind.counted = 0;
}

}  // namespace qvsdk::detail
