/*
 * Points the shared logger `log` at `buffer_` while the object lives and at nullptr afterwards.
 * Every query reads `buffer_.str()`, a copy of everything written so far.
 */
#include "support/LogCapture.h"

#include "qvsdk/logging/QVSDKLogger.h"

namespace qvsdk::test {

LogCapture::LogCapture() { log.setOutput(&buffer_); }

LogCapture::~LogCapture() { log.setOutput(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> lines;
    std::istringstream in(buffer_.str());
    // Splits at newline characters; a last line without a line end is still returned.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCapture::linesContaining(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

bool LogCapture::contains(const std::string& text) const { return buffer_.str().find(text) != std::string::npos; }

// Replacing the content with an empty string discards everything captured so far.
void LogCapture::clear() { buffer_.str(std::string()); }

}  // namespace qvsdk::test
