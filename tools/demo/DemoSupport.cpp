/*
 * Gives the demo a blocking style over the asynchronous SDK. `succeeded` and `failed` build
 * handlers that fill a shared `Reply`, and `await` runs the main loop through `runUntil` until
 * that reply is done. A failure, or a silence longer than `kAnswerLimit`, becomes a `DemoError`.
 * `describe` turns the error object into the phrase those messages carry. `InterruptWatch` ties
 * SIGINT and SIGTERM to the same main loop, so a signal comes out of a wait as an `Interrupted`
 * exception.
 */
#include "DemoSupport.h"

#include "qvsdk/platform/RunLoop.h"

#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace qvsdk::tools {

struct InterruptWatch::Signals {
    // The set belongs to the main loop's context, so its handler can only run while the demo is
    // running that loop.
    boost::asio::signal_set set{RunLoop::main().context(), SIGINT, SIGTERM};
};

InterruptWatch::InterruptWatch() : signals_(std::make_unique<Signals>()) {
    // The wait is armed once and never renewed, so the handler throws at most once per watch.
    signals_->set.async_wait([](const boost::system::error_code& error, int /*signal*/) {
        // A cancelled wait, as when the watch is destroyed, arrives with an error and must not
        // throw.
        if (!error) {
            throw Interrupted();
        }
    });
}

// The signal set's end cancels its wait (whose handler then does nothing) and gives the signals
// back their default action.
InterruptWatch::~InterruptWatch() = default;

std::string describe(const QVSDKError& error) {
    if (error.isEmpty()) {
        return "no reason given";
    }
    // Falls back to the underlying error's text only when the error's own text is missing or
    // empty.
    std::string text = error.localizedDescription().value_or("");
    if (text.empty() && error.underlyingError()) {
        text = error.underlyingError()->localizedDescription().value_or("");
    }
    // With domain "D" and code 5, the text "Timeout" gives "Timeout (D 5)", and an empty text
    // gives just "(D 5)" with no leading space.
    text += (text.empty() ? "" : " ") + std::string("(") + error.domain() + " " + std::to_string(error.code()) + ")";
    return text;
}

QVSDKSuccessHandler succeeded(const std::shared_ptr<Reply>& reply) {
    return [weak = std::weak_ptr(reply)](const std::shared_ptr<QVSDKResponse>& response) {
        if (const auto reply = weak.lock()) {
            reply->done = true;
            reply->response = response;
        }
    };
}

QVSDKFailureHandler failed(const std::shared_ptr<Reply>& reply) {
    return [weak = std::weak_ptr(reply)](const QVSDKError& error) {
        if (const auto reply = weak.lock()) {
            reply->done = true;
            reply->error = error;
        }
    };
}

void runUntil(const std::function<bool()>& condition, const std::string& what) {
    if (!RunLoop::main().runUntil(condition, kAnswerLimit)) {
        throw DemoError("no answer from the server within " + std::to_string(kAnswerLimit.count()) +
                        " seconds (" + what + ")");
    }
}

std::shared_ptr<QVSDKResponse> await(const std::shared_ptr<Reply>& reply, const std::string& what) {
    // Capturing `reply` by reference is fine here because `runUntil` returns before this frame
    // ends.
    runUntil([&] { return reply->done; }, what);
    if (reply->error) {
        throw DemoError(what + " failed: " + describe(*reply->error));
    }
    return reply->response;
}

}  // namespace qvsdk::tools
