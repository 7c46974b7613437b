/*
 * Runs a scripted session against a mobile server from the command line, either at the URL given
 * or at a simulated StandardServer started locally. Demo::run calls its steps in a fixed order;
 * most of them wait on a Reply filled by the SDK's success or failure callback and print what
 * comes back as tables. The Observer, registered as an SDK delegate, records what arrives outside
 * those replies (a certificate challenge, the connected state, a PIN request), and logIn reads it
 * between attempts. runDemo turns exceptions into an exit status, disconnects after an interrupt,
 * then calls finish to remove the delegate and stop the simulated server.
 */
#include "Demo.h"

#include "DemoSupport.h"
#include "Table.h"
#include "VideoTour.h"
#include "common/Fingerprint.h"
#include "support/StandardServer.h"

#include "qvsdk/api/QVMobileSDK.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvsdk::tools {

namespace {

using qvsdk::test::StandardServer;
using Node = QVSDKResponse::Node;
using NodeList = QVSDKResponse::NodeList;

/// The exit status after Ctrl-C or SIGTERM, as a shell reports a program ended by SIGINT.
constexpr int kInterruptedStatus = 128 + SIGINT;

/// The server's error code for a log-in that needs the second-step PIN.
constexpr std::int64_t kSecondStepRequired = 34;

/// The attribute `name` of an item, "" when it has none.
std::string attribute(const Node& item, const char* name) {
    // A missing attribute and one that is not a string both give "", so a table cell stays blank
    // instead of failing.
    const auto found = item.find(name);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The "Item" children of an element: none, one or a list.
NodeList children(const Node& element) {
    const auto found = element.find("Item");
    if (found == element.end()) {
        return {};
    }
    // A single Item is an object rather than an array, so it is wrapped into a list of one.
    return found->is_array() ? found->get<NodeList>() : NodeList{*found};
}

/// Reads one line from the terminal; echo off for secrets. None at the end of the input.
std::optional<std::string> ask(const std::string& prompt, bool secret) {
    std::cout << prompt << std::flush;
    termios saved{};
    // Echo goes off only for a secret read from a terminal whose settings could be read; piped
    // input is read as it is.
    const bool hide = secret && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // The saved settings come back, and a newline is printed since the user's Enter was not
    // echoed.
    if (hide) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cout << "\n";
    }
    if (!read) {
        std::cout << "\n";
        // Ctrl-C breaks the read off: the main loop hears of it now and throws `Interrupted`.
        RunLoop::main().poll();
        return std::nullopt;
    }
    return line;
}

/// Hears what the connection tells its delegates: a certificate to decide on, a PIN on its way.
class Observer : public QVMobileSDKConnectionDelegate {
public:
    struct Challenge {
        std::string host;
        std::vector<std::uint8_t> leafCertificate;
        bool validated = false;
    };

    // Set by the trust callback; logIn clears it before each attempt and takes its arrival as the
    // attempt pausing for a decision.
    std::optional<Challenge> challenge;
    /// The server accepted the Connect: what fails from here on is the log-in.
    bool connected = false;
    bool codeRequired = false;
    bool lostConnectivity = false;

    void updateState(std::int64_t state) override {
        // The state arrives as a raw integer and is compared with the enum's raw value.
        if (state == rawValue(QVSDKConnectionState::connected)) {
            connected = true;
        }
    }

    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& info) override {
        // Without a challenge, a trust object or a certificate, host and certificate stay empty
        // and validated stays false.
        Challenge seen;
        if (info.challenge) {
            seen.host = info.challenge->host();
            if (const auto& trust = info.challenge->serverTrust(); trust && !trust->certificates().empty()) {
                seen.leafCertificate = trust->certificates().front();
                seen.validated = trust->defaultValidationPassed();
            }
        }
        challenge = std::move(seen);
    }
    void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>& /*connection*/) override {
        codeRequired = true;
    }
    void connectionLostConnectivity(const std::shared_ptr<QVSDKConnection>& /*connection*/) override {
        lostConnectivity = true;
    }
};

class Demo {
public:
    explicit Demo(const DemoOptions& options) : options_(options) {}

    // Order matters: listCameras fills cameras_, which listOutputsAndEvents and tourCameras read,
    // and listAlarms fills alarms_ for acknowledgeAlarm.
    void run() {
        const std::string url = serverURL();
        QVMobileSDK::addDelegate(observer_);
        logIn(url);
        listCameras();
        listOutputsAndEvents();
        listAlarms();
        VideoTour(options_.pictures, std::chrono::seconds(options_.seconds)).run(tourCameras());
        acknowledgeAlarm();
        disconnect();
        std::cout << "\nThe pictures are in " << std::filesystem::absolute(options_.pictures).string() << "\n";
    }

    /// Ends the session, if there is one, after Ctrl-C: the server hears the Disconnect.
    void disconnectAfterInterrupt() {
        const auto state = QVSDKConnection::sharedConnection()->state();
        // A Disconnect is sent only in these three states; in any other, nothing is done.
        if (state == QVSDKConnectionState::connected || state == QVSDKConnectionState::loggingIn ||
            state == QVSDKConnectionState::loggedIn) {
            std::cout << "\nInterrupted: disconnecting.\n";
            disconnect();
        }
    }

    /// Leaves the shared connection as it was found: no delegate of ours, nothing pending.
    void finish() {
        // Sessions stop before the delegate is removed, and the simulated server, when one was
        // started, stops last.
        QVMobileSDK::stopAllSessions();
        QVMobileSDK::removeDelegate(observer_);
        QVSDKConnection::sharedConnection()->stopLiveMessageTimer();
        if (server_) {
            server_->stop();
        }
    }

private:
    std::string serverURL() {
        if (options_.url) {
            return *options_.url;
        }
        // With no URL, a local simulated server is started, over TLS unless plain HTTP was asked
        // for, and kept in server_ until finish stops it.
        StandardServer::Options serverOptions;
        serverOptions.secure = !options_.plainHttp;
        server_ = std::make_unique<StandardServer>(serverOptions);
        server_->start();
        std::cout << "Started the simulated mobile server at " << server_->commandURL() << "\n";
        return server_->commandURL();
    }

    std::string user() const { return options_.user.value_or(StandardServer::users().front().name); }

    std::string password() const {
        if (options_.password) {
            return *options_.password;
        }
        if (options_.url) {
            // A real server's password is asked for rather than taken from the command line.
            if (const auto entered = ask("Password for " + user() + ": ", true)) {
                return *entered;
            }
            throw DemoError("log-in needs a password: give --password or enter it");
        }
        // For the simulated server the password comes from its user list; a user not on it gets
        // "".
        for (const auto& known : StandardServer::users()) {
            if (known.name == user()) {
                return known.password;
            }
        }
        return "";
    }

    /// Connects and logs in, asking about the server's certificate and for the PIN when needed.
    void logIn(const std::string& url) {
        std::cout << "Connecting to " << url << " as " << user() << "\n";
        const auto server = serverInfoFor(url);
        const std::string secret = password();
        // Each pass starts a fresh attempt with a fresh Reply and cleared observer state, so
        // nothing from the previous attempt is read.
        for (bool askedAboutTrust = false;;) {
            observer_->challenge.reset();
            observer_->connected = false;
            auto reply = std::make_shared<Reply>();
            QVMobileSDK::connectAndLoginForServerInfo(server, user(), secret, true, succeeded(reply), failed(reply));
            // Waiting ends on the answer or on a certificate challenge, whichever comes first.
            runUntil([&] { return reply->done || observer_->challenge.has_value(); }, "connect and log in");
            // Not done means a challenge paused the attempt: the user decides once and the attempt
            // starts over; another challenge after trusting ends the log-in.
            if (!reply->done) {
                if (askedAboutTrust) {
                    throw DemoError("the server presented a certificate other than the one just trusted");
                }
                decideTrust(*observer_->challenge);
                askedAboutTrust = true;
                continue;
            }
            if (reply->response) {
                std::cout << "Logged in.\n";
                return;
            }
            // This error code means the password was accepted and a PIN must follow.
            if (reply->error->code() == kSecondStepRequired) {
                verifyPin();
                return;
            }
            // Without the connected state the Connect itself failed, so the message says so and
            // may add the https hint.
            if (!observer_->connected) {
                throw DemoError("connecting failed: " + describe(*reply->error) + schemeHint(server, *reply->error));
            }
            throw DemoError("log-in failed: " + describe(*reply->error));
        }
    }

    /// The server's endpoint from its command URL: video reaches the server through the endpoint's
    /// host, port and security, uploads through its service alias.
    static std::shared_ptr<QVSDKServerInfo> serverInfoFor(const std::string& url) {
        const auto parsed = URL::fromString(url);
        // Only http and https URLs that name a host are taken.
        if (!parsed || parsed->host().empty() || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
            throw DemoError("not an http or https URL: " + url);
        }
        auto info = QVSDKServerInfo::create(parsed->host(), parsed->effectivePort());
        info->setIsSecureConnection(parsed->isSecure());
        // A non-empty path becomes the communication path; an empty one sets none.
        if (!parsed->path().empty()) {
            info->setCommunicationPath(parsed->path());
        }
        return info;
    }

    /// A hint for a plain-HTTP Connect that reached the server but got no HTTP reply it could read,
    /// which is how a TLS server answers plain HTTP; "" for anything else.
    static std::string schemeHint(const std::shared_ptr<QVSDKServerInfo>& server, const QVSDKError& error) {
        if (server->isSecureConnection()) {
            return "";
        }
        // The error and each underlying error in turn are checked until the chain ends.
        for (const QVSDKError* cause = &error; cause != nullptr; cause = cause->underlyingError().get()) {
            if (cause->domain() == std::string(URLError::domain) &&
                (cause->code() == URLError::badServerResponse || cause->code() == URLError::networkConnectionLost)) {
                return "; if the server speaks HTTPS, give its URL with https://";
            }
        }
        return "";
    }

    void decideTrust(const Observer::Challenge& challenge) {
        std::cout << "The server " << challenge.host << " presented a certificate "
                  << (challenge.validated ? "that the system trusts" : "that the system does not trust") << ".\n"
                  << "  SHA-256 fingerprint: " << sha256Fingerprint(challenge.leafCertificate) << "\n";
        bool trusted = options_.trust;
        if (trusted) {
            std::cout << "Trusting it (--trust).\n";
        } else {
            const auto answer = ask("Trust this server? [y/N] ", false);
            // Only "y", "Y" and "yes" count as yes; anything else, or the end of input, refuses.
            trusted = answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
        }
        if (!trusted) {
            throw DemoError("not connected: the server's certificate was not trusted");
        }
        // With trust granted, the loop in logIn starts the attempt again.
        QVMobileSDK::setAuthenticationComplete(true);
    }

    void verifyPin() {
        std::cout << "The server asks for the second-step PIN it sent you.\n";
        // The PIN is asked for only once the connection reports that a code is required.
        runUntil([&] { return observer_->codeRequired; }, "second-step PIN");
        std::string pin;
        if (options_.pin) {
            pin = *options_.pin;
        } else if (const auto entered = ask("PIN: ", true)) {
            pin = *entered;
        } else {
            throw DemoError("log-in needs the second-step PIN: give --pin or enter it");
        }
        auto reply = std::make_shared<Reply>();
        QVMobileSDK::verifySecondStepAuthenticationPin(pin, succeeded(reply), failed(reply));
        await(reply, "PIN verification");
        std::cout << "Logged in with the PIN.\n";
    }

    void listCameras() {
        auto reply = std::make_shared<Reply>();
        QVMobileSDK::getAllViewsAndCameras(succeeded(reply), failed(reply));
        const auto response = await(reply, "listing the cameras");

        Table cameras("Cameras", {"Id", "Name", "Live", "Playback", "PTZ"});
        // A response without endpoints gives an empty table; each camera is also kept for the
        // later steps.
        for (const auto& camera : response->endpoints().value_or(NodeList{})) {
            cameras.addRow({attribute(camera, "Id"), attribute(camera, "Name"), attribute(camera, "Live"),
                            attribute(camera, "Playback"), attribute(camera, "PTZ")});
            cameras_.push_back(camera);
        }
        cameras.print(std::cout);

        Table views("Views", {"Id", "Name"});
        for (const auto& view : response->getItemsWithType("View").value_or(NodeList{})) {
            views.addRow({attribute(view, "Id"), attribute(view, "Name")});
        }
        views.print(std::cout);
    }

    std::vector<VideoTour::Camera> tourCameras() const {
        std::vector<VideoTour::Camera> cameras;
        for (const auto& camera : cameras_) {
            // The PTZ flag is set only when the attribute is exactly "Yes".
            cameras.push_back({attribute(camera, "Id"), attribute(camera, "Name"), attribute(camera, "PTZ") == "Yes"});
        }
        return cameras;
    }

    void listOutputsAndEvents() {
        Table table("Outputs and events", {"Camera", "Kind", "Id", "Name"});
        for (const auto& camera : cameras_) {
            const std::string cameraId = attribute(camera, "Id");
            auto reply = std::make_shared<Reply>();
            QVMobileSDK::getOutputsAndEvents(cameraId, succeeded(reply), failed(reply));
            const auto response = await(reply, "listing the outputs and events of " + cameraId);
            for (const auto& group : response->outputsAndEvents().value_or(NodeList{})) {
                for (const auto& item : children(group)) {
                    table.addRow({cameraId, attribute(item, "Type"), attribute(item, "Id"), attribute(item, "Name")});
                }
            }
        }
        table.print(std::cout);
    }

    void listAlarms() {
        auto reply = std::make_shared<Reply>();
        QVMobileSDK::getAlarms(10, currentTimestamp(), "Older", false, "", "", succeeded(reply), failed(reply));
        const auto response = await(reply, "listing the alarms");
        Table table("Alarms", {"Id", "Name", "State", "Priority", "Camera"});
        for (const auto& alarm : response->alarms().value_or(NodeList{})) {
            table.addRow({attribute(alarm, "Id"), attribute(alarm, "Name"), attribute(alarm, "State"),
                          attribute(alarm, "Priority"), attribute(alarm, "CameraId")});
            alarms_.push_back(alarm);
        }
        table.print(std::cout);
    }

    void acknowledgeAlarm() {
        // The first alarm in state "New" is chosen, else the first alarm; with none, only a
        // message. chosen points into alarms_, which nothing changes after listAlarms.
        const Node* chosen = nullptr;
        for (const auto& alarm : alarms_) {
            if (attribute(alarm, "State") == "New") {
                chosen = &alarm;
                break;
            }
        }
        if (!chosen && !alarms_.empty()) {
            chosen = &alarms_.front();
        }
        if (!chosen) {
            std::cout << "\nNo alarm to acknowledge.\n";
            return;
        }
        const std::string id = attribute(*chosen, "Id");
        auto reply = std::make_shared<Reply>();
        QVMobileSDK::acknowledgeAlarm(id, succeeded(reply), failed(reply));
        await(reply, "acknowledging alarm " + id);
        std::cout << "\nAcknowledged alarm " << id << " (" << attribute(*chosen, "Name") << ").\n";
    }

    void disconnect() {
        auto reply = std::make_shared<Reply>();
        QVMobileSDK::disconnect(succeeded(reply), failed(reply));
        await(reply, "disconnecting");
        std::cout << "Disconnected.\n";
    }

    static std::string currentTimestamp() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[32];
        // The local time in this form is 19 characters and fits the 32-byte buffer.
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return text;
    }

    // A reference: the DemoOptions must outlive the Demo, as runDemo's parameter does.
    const DemoOptions& options_;
    // Shared, since the same pointer is given to addDelegate in run and to removeDelegate in
    // finish.
    std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
    std::unique_ptr<StandardServer> server_;
    NodeList cameras_;
    NodeList alarms_;
};

}  // namespace

int runDemo(const DemoOptions& options) {
    // Without verbose, every logging flag is off and console output goes to a sink that drops it.
    if (!options.verbose) {
        QVMobileSDK::setupLogger(false, false, false, false, false, false, false, false, std::nullopt);
        setConsoleSink([](const std::string&) {});
    }
    Demo demo(options);
    int status = 0;
    std::string failure;
    {
        // The watch lives only around run, so it is gone before disconnectAfterInterrupt and
        // finish run.
        const InterruptWatch interrupts;
        try {
            demo.run();
        } catch (const Interrupted& interrupted) {
            failure = interrupted.what();
            // Caught before std::exception, so an interrupt gets its own status even if
            // Interrupted derives from std::exception.
            status = kInterruptedStatus;
        } catch (const std::exception& error) {
            failure = error.what();
            status = 1;
        }
    }
    if (status == kInterruptedStatus) {
        // Ctrl-C again from here on ends the program at once.
        try {
            demo.disconnectAfterInterrupt();
        } catch (const std::exception& error) {
            // A failure while disconnecting is added to the interrupt's message instead of
            // replacing it.
            failure += std::string("; ") + error.what();
        }
    }
    if (status != 0) {
        // Standard output is flushed first so the error line comes after everything already
        // printed.
        std::cout.flush();
        std::cerr << "qvsdk-demo: " << failure << "\n";
    }
    // Reached after success, failure and interrupt alike.
    demo.finish();
    return status;
}

}  // namespace qvsdk::tools
