/*
 * Provides two test helpers: a connection delegate that turns each callback into a text entry, and
 * a capture that points the shared log at a string buffer for the lifetime of the object. A test
 * creates a RecordingDelegate, drives a connection, then reads calls, together with errors and
 * notifications for the callbacks that carry them, using clear() between phases. LogCapture
 * attaches its buffer in the constructor and sets the output to null in the destructor. A capture
 * made while another is alive therefore takes over the output, and its destruction leaves the log
 * with no output at all.
 */
#pragma once

// Temporary: the recording delegate and the log capture of tests/support, until they arrive there.

#include "qvsdk/connection/QVMobileSDKConnectionDelegate.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Notification.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qvsdk::test {

class RecordingDelegate : public QVMobileSDKConnectionDelegate {
public:
    static std::shared_ptr<RecordingDelegate> create() { return std::make_shared<RecordingDelegate>(); }

    // Entries are kept in arrival order; errors and notifications hold the objects themselves for
    // the callbacks that carry them, also in arrival order.
    std::vector<std::string> calls;
    std::vector<QVSDKError> errors;
    std::vector<nlohmann::json> notifications;

    // Empties all three lists together, so later assertions see only callbacks that arrive after
    // this point.
    void clear() {
        calls.clear();
        errors.clear();
        notifications.clear();
    }

    void connectionDidLogIn(const std::shared_ptr<QVSDKConnection>&) override { calls.emplace_back("connectionDidLogIn"); }
    void connectiondidFailLoginWithError(const QVSDKError& error) override {
        errorCall("connectiondidFailLoginWithError", error);
    }
    void connectionDidFailConnectWithError(const QVSDKError& error) override {
        errorCall("connectionDidFailConnectWithError", error);
    }
    void connectionWillDisconnect(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionWillDisconnect");
    }
    void connectionDidDisconnect(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionDidDisconnect");
    }
    void connectionDidConnect(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionDidConnect");
    }
    void connectionLostConnectivity(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionLostConnectivity");
    }
    void connectionRestoredConnectivity(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionRestoredConnectivity");
    }
    void connectionPopToRoot(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionPopToRoot");
    }
    void connectionCodeError(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionCodeError");
    }
    void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>&) override {
        calls.emplace_back("connectionCodeRequired");
    }
    void wrongConnectionIdWithError(const QVSDKError& error) override { errorCall("wrongConnectionIdWithError", error); }
    void connectionReachabilityChanged(const Notification& notification) override {
        // Only the notification's name is recorded, e.g. "connectionReachabilityChanged:" followed
        // by the name.
        calls.push_back("connectionReachabilityChanged:" + notification.name);
    }
    // Recorded as decimal text, e.g. updateState(3) gives "updateState:3".
    void updateState(std::int64_t state) override { calls.push_back("updateState:" + std::to_string(state)); }
    void didReceiveNotification(const nlohmann::json& notification) override {
        // Each notification is kept twice: as dumped JSON text in calls and as the object in
        // notifications.
        calls.push_back("didReceiveNotification:" + notification.dump());
        notifications.push_back(notification);
    }
    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo&) override {
        calls.emplace_back("receiveChallengeForTrustWithInfo");
    }

private:
    // Adds one entry to both calls and errors, keeping them aligned; an error with domain D and
    // code -1 records "connectiondidFailLoginWithError:D/-1".
    void errorCall(const char* name, const QVSDKError& error) {
        calls.push_back(std::string(name) + ":" + error.domain() + "/" + std::to_string(error.code()));
        errors.push_back(error);
    }
};

class LogCapture {
public:
    LogCapture() { log.setOutput(&buffer_); }
    ~LogCapture() { log.setOutput(nullptr); }
    // Copying is deleted because each copy's destructor would again set the shared log's output to
    // null.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Splits on line feeds with getline, so the final line feed of the buffer produces no empty
    // trailing entry.
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> linesContaining(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Searches the whole text, so a match may cross a line feed, unlike linesContaining.
    bool contains(const std::string& text) const { return buffer_.str().find(text) != std::string::npos; }
    std::string text() const { return buffer_.str(); }
    // Empties the buffer but leaves it attached to the log.
    void clear() { buffer_.str(std::string()); }

private:
    std::ostringstream buffer_;
};

}  // namespace qvsdk::test
