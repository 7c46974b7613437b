#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace qvsdk {

class AuthenticationChallenge;
class HttpSession;
class QVSDKConnection;
class QVSDKResponse;

/// Called with the parsed reply of a command.
using QVSDKSuccessHandler = std::function<void(const std::shared_ptr<QVSDKResponse>& response)>;
/// Called with the error object of a failed command.
using QVSDKFailureHandler = std::function<void(const QVSDKError& error)>;

/// What a request reports to its connection outside its handlers.
class QVSDK_EXPORT QVSDKRequestDelegate {
public:
    virtual ~QVSDKRequestDelegate() = default;
    /// The request refused the server's trust challenge and its exchange ended cancelled.
    virtual void receiveChallengeForTrust(const std::shared_ptr<AuthenticationChallenge>& challenge,
                                          const std::shared_ptr<QVSDKConnection>& connection) = 0;
    /// The server does not recognise the connection id (error code 12).
    virtual void wrongConnectionIdWithError(const QVSDKError& error) = 0;
};

/// The error a reply raises when the text before its separator is no XML document.
enum class RequestError { xmlParse };
/// "RequestError->XMLParse".
QVSDK_EXPORT const char* description(RequestError error);

/// Integer codes of request-level errors.
enum class QVConnectionError : std::int64_t {
    noPublicKey = -2,
    wrongConnectionId = 12,
};
/// The case for -2 or 12; none for any other integer.
QVSDK_EXPORT std::optional<QVConnectionError> QVConnectionErrorFromRawValue(std::int64_t rawValue);

/// One command of the server protocol on its way to the server and its reply on the way back.
class QVSDK_EXPORT QVSDKRequest : public std::enable_shared_from_this<QVSDKRequest> {
public:
    using Parameters = std::map<std::string, std::string>;

    virtual ~QVSDKRequest();

    /// A request with every field at its default.
    static std::shared_ptr<QVSDKRequest> create();
    /// A request of `connection`: it joins the connection's pending requests and reports to it.
    static std::shared_ptr<QVSDKRequest> create(const std::shared_ptr<QVSDKConnection>& connection);
    /// A request without a connection (it fails when executed).
    static std::shared_ptr<QVSDKRequest> create(std::string commandName, std::optional<Parameters> parameters,
                                                QVSDKSuccessHandler successHandler,
                                                QVSDKFailureHandler failureHandler);

    /// The process-wide command counter: -1 before the first command. Each command adds one; past
    /// the largest value it wraps round to the smallest, so that the number on the wire (written
    /// unsigned) goes on counting up.
    static std::int64_t sequenceID();
    static void setSequenceID(std::int64_t value);

    const std::string& commandName() const { return commandName_; }
    void setCommandName(std::string name) { commandName_ = std::move(name); }
    const std::optional<Parameters>& parameters() const { return parameters_; }
    void setParameters(std::optional<Parameters> parameters) { parameters_ = std::move(parameters); }
    const QVSDKSuccessHandler& successHandler() const { return successHandler_; }
    void setSuccessHandler(QVSDKSuccessHandler handler) {
        successHandler_ = std::move(handler);
        ++handlersSet_;
    }
    const QVSDKFailureHandler& failureHandler() const { return failureHandler_; }
    void setFailureHandler(QVSDKFailureHandler handler) {
        failureHandler_ = std::move(handler);
        ++handlersSet_;
    }
    bool encrypted() const { return encrypted_; }
    void setEncrypted(bool encrypted) { encrypted_ = encrypted; }

    /// The parsed reply, once one arrived. The response handed out keeps this request alive, and it
    /// stays valid as long as it is held, also after a later reply or `setResponse` replaced it here.
    std::shared_ptr<QVSDKResponse> response() const;
    void setResponse(std::shared_ptr<QVSDKResponse> response);

    /// "QVSDKRequestDefaultError", code -1, no user information; the same every time.
    const QVSDKError& defaultError() const { return defaultError_; }

    const std::shared_ptr<QVSDKRequestDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<QVSDKRequestDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<QVSDKConnection>& connection() const { return connection_; }
    void setConnection(std::shared_ptr<QVSDKConnection> connection) { connection_ = std::move(connection); }
    /// The session of the current exchange; none again after `cancelSession()`.
    const std::shared_ptr<HttpSession>& session() const { return session_; }
    /// The last authentication challenge of the exchange.
    const std::shared_ptr<AuthenticationChallenge>& receivedChallenge() const { return receivedChallenge_; }
    void setReceivedChallenge(std::shared_ptr<AuthenticationChallenge> challenge) {
        receivedChallenge_ = std::move(challenge);
    }

    /// Numbers the command, posts it and returns at once; the outcome reaches a handler or the
    /// delegate later, on the main loop. Once a handler has run and no other exchange of this request
    /// is under way, both handlers are let go: whatever they hold is freed with them. A live message
    /// or a read of views, cameras, outputs and events or alarms whose kept-open connection the
    /// server closed before any byte of the reply arrived goes out once more, unchanged, on a new
    /// connection; every other command then fails with the lost connection.
    void execute();
    /// Cancels the exchange; the failure handler, if still set, later receives the empty error.
    void cancelSession();

    /// The request body as sent (built from the current fields); none when it cannot be built.
    std::optional<std::string> HTTPBody() const;

protected:
    QVSDKRequest();

private:
    void addDefaultParameters();
    std::optional<std::string> commandText() const;
    std::optional<std::string> unencryptedHTTPBody() const;
    std::optional<std::string> encryptedHTTPBody() const;
    std::string loggedBody() const;
    /// Stores the challenge and decides whether the exchange may go on with this server.
    bool acceptsChallenge(const std::shared_ptr<AuthenticationChallenge>& challenge);
    /// The completion of an exchange that `execute()` started; `where` is that call, named by the lines
    /// this logs.
    void handleReply(std::optional<std::string> body, std::optional<int> status, std::optional<QVSDKError> error,
                     const std::source_location& where);
    std::optional<nlohmann::json> parseData(const std::string& data);
    void callSuccessHandler(const std::shared_ptr<QVSDKResponse>& response);
    void callFailureHandler(const QVSDKError& error);
    void leavePendingSet();
    /// Lets go of both handlers after one of them ran, unless another exchange is under way that may
    /// still call them, or the handler that ran set new ones (`handlersSet` is the count before it ran).
    void releaseHandlers(std::uint64_t handlersSet);

    std::string commandName_;
    std::optional<Parameters> parameters_;
    QVSDKSuccessHandler successHandler_;
    QVSDKFailureHandler failureHandler_;
    bool encrypted_ = false;
    std::shared_ptr<QVSDKResponse> response_;
    /// The response as last handed out (see `response()`), while someone holds it.
    mutable std::weak_ptr<QVSDKResponse> handedOutResponse_;
    QVSDKError defaultError_;
    std::shared_ptr<QVSDKRequestDelegate> delegate_;
    std::shared_ptr<QVSDKConnection> connection_;
    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<AuthenticationChallenge> receivedChallenge_;
    std::int64_t sentSequenceID_ = -1;
    /// Exchanges started by `execute()` whose completion has not run yet.
    int exchangesUnderWay_ = 0;
    /// How often a handler was set; tells whether a handler set new ones while it ran.
    std::uint64_t handlersSet_ = 0;
};

}  // namespace qvsdk
