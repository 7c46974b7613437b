#pragma once

#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qvsdk::tools {

/// How long the demo waits for any one answer of the server.
inline constexpr std::chrono::seconds kAnswerLimit{30};

/// A failure the demo reports as its one line.
class DemoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Ctrl-C (SIGINT) or SIGTERM arrived while the demo waited on the main loop.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("interrupted") {}
};

/// While it lives, SIGINT and SIGTERM are taken by the main loop: the next time the loop runs, its
/// handler throws `Interrupted` out of whatever wait the demo is in (asio passes a handler's
/// exception on to the caller of the loop), and a prompt on the terminal gives up. Once it is gone,
/// the signals act as they did before it, so a second Ctrl-C ends the program at once.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    struct Signals;
    std::unique_ptr<Signals> signals_;
};

/// An error object as one readable phrase: its description and, in brackets, domain and code.
std::string describe(const QVSDKError& error);

/// The outcome of one command.
struct Reply {
    bool done = false;
    std::shared_ptr<QVSDKResponse> response;
    std::optional<QVSDKError> error;
};

// The handlers hold their reply weakly: the reply keeps the response, which keeps its request, which
// keeps the handlers.
QVSDKSuccessHandler succeeded(const std::shared_ptr<Reply>& reply);
QVSDKFailureHandler failed(const std::shared_ptr<Reply>& reply);

/// Runs the main loop until `condition` holds; a server that stays silent for `kAnswerLimit` ends
/// the demo with an error naming `what`.
void runUntil(const std::function<bool()>& condition, const std::string& what);

/// Waits for the reply to a command and returns its response; a failure ends the demo.
std::shared_ptr<QVSDKResponse> await(const std::shared_ptr<Reply>& reply, const std::string& what);

}  // namespace qvsdk::tools
