/*
 * Writes printf-style messages to the sink the host installed or, when that sink is empty, to
 * standard error as a line prefixed with local time, application name and process id. One mutex
 * orders sink changes against every write, so a sink is never replaced while it runs.
 */
#include "qvsdk/platform/Console.h"

#include "qvsdk/platform/Bundle.h"
#include "qvsdk/platform/detail/ConsoleLimiter.h"
#include "qvsdk/platform/detail/ProcessWide.h"
#include "qvsdk/platform/detail/DateFormatter.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace qvsdk {

namespace {
std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

ConsoleSink& consoleSink() {
    // Never destroyed, like the application name the lines carry: library objects a host keeps in
    // variables destroyed at exit may still write a line then.
    static ConsoleSink* const sink = new ConsoleSink();
    return *sink;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measured on a copy, since a va_list read once cannot be read again; a negative size (a
    // formatting error) or zero gives an empty message.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) {
        return {};
    }
    // One byte more for the terminating null that vsnprintf writes.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(size));
}
}  // namespace

void detail::prepareConsoleForBackgroundThreads() {
    // Makes the console's statics, the mutex among them, before the background threads' exit
    // guard, so they outlive every thread that writes a line at exit.
    consoleMutex();
    consoleSink();
    Bundle::main().name();
}

void console(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A limited source's lines are judged before anything is formatted.
    if (auto* limiter = detail::ConsoleLimiter::current(); limiter != nullptr && !limiter->admit(format, args)) {
        va_end(args);
        return;
    }
    std::string message = vformat(format, args);
    va_end(args);

    std::lock_guard lock(consoleMutex());
    if (const auto& sink = consoleSink()) {
        sink(message);
        return;
    }
    const std::string line = DateFormatter::format(std::chrono::system_clock::now()) + " " +
                             Bundle::main().name() + "[" + std::to_string(::getpid()) + "] " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
    std::lock_guard lock(consoleMutex());
    ConsoleSink previous = std::move(consoleSink());
    consoleSink() = std::move(sink);
    return previous;
}

}  // namespace qvsdk
