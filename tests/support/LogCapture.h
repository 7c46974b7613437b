#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace qvsdk::test {

/// Sends the lines of the shared logger `log` to a buffer while it lives, then back to standard
/// output. Use it on the main loop's thread.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The lines written so far, without their line ends.
    std::vector<std::string> lines() const;
    /// The lines that contain `text`.
    std::vector<std::string> linesContaining(const std::string& text) const;
    /// True when some line contains `text`.
    bool contains(const std::string& text) const;
    /// Everything written so far.
    std::string text() const { return buffer_.str(); }
    void clear();

private:
    std::ostringstream buffer_;
};

}  // namespace qvsdk::test
