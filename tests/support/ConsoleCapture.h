#pragma once

#include "qvsdk/platform/Console.h"

#include <mutex>
#include <string>
#include <vector>

namespace qvsdk::test {

/// Captures console messages while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const;
    /// True when some captured line contains `text`.
    bool contains(const std::string& text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    ConsoleSink previous_;
};

}  // namespace qvsdk::test
