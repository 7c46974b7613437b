/*
 * Redirects console messages into `lines_` for as long as the object lives, using a sink that
 * appends under `mutex_`. It restores the replaced sink when destroyed. The readers copy or search
 * under the same lock, so the sink and the readers may run on different threads.
 */
#include "support/ConsoleCapture.h"

namespace qvsdk::test {

ConsoleCapture::ConsoleCapture() {
    previous_ = setConsoleSink([this](const std::string& message) {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    });
}

ConsoleCapture::~ConsoleCapture() { setConsoleSink(std::move(previous_)); }

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool ConsoleCapture::contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void ConsoleCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace qvsdk::test
