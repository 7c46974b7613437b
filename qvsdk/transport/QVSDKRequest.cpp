#include "qvsdk/transport/QVSDKRequest.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Application.h"
#include "qvsdk/platform/detail/HttpDataTask.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/transport/detail/RepeatableCommands.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace qvsdk {

namespace {

std::int64_t& sequenceCounter() {
    static std::int64_t counter = -1;
    return counter;
}

constexpr std::string_view kXMLDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";
constexpr std::string_view kCommunicationStart =
    R"(<Communication xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">)";
constexpr std::string_view kCommunicationEnd = "</Communication>\r\n\r\n";
constexpr std::string_view kSeparator = "\r\n\r\n";
/// What a command that cannot be sent says.
constexpr const char* kNoConnection = "The request belongs to no connection";
constexpr const char* kNoCommandURL =
    "The connection has no command URL: none was set, or the text set is no absolute URL (such as "
    "https://vms.example.org:8081/QuorvelMobile/Communication)";
constexpr const char* kNotEncrypted =
    "The command cannot be encrypted: no key has been agreed with the server (connect first)";
/// Stands in the logged copy of a body for a value that must not be written to the log.
constexpr std::string_view kLeftOut = "(left out)";
/// The counter's next value: one more, wrapping round from the largest value to the smallest.
std::int64_t nextSequenceID(std::int64_t value) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) + 1);
}

/// The platform's cancelled error code.
constexpr std::int64_t kCancelledCode = -999;

/// The entity that stands for a character in XML text, or none for a character written as it is.
constexpr std::string_view entityFor(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        default: return {};
    }
}

/// Appends the text with the five predefined XML entities in place of the characters they stand for.
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr auto kNeedsEntity = [] {
        std::array<bool, 256> table{};
        for (std::size_t c = 0; c < table.size(); ++c) {
            table[c] = !entityFor(static_cast<char>(c)).empty();
        }
        return table;
    }();
    std::size_t plain = 0;  // start of the run not yet appended
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kNeedsEntity[static_cast<unsigned char>(text[i])]) {
            out.append(text, plain, i - plain);
            out += entityFor(text[i]);
            plain = i + 1;
        }
    }
    out.append(text, plain);
}

/// Appends `<tag>` + the escaped text + `</tag>` (`close` is the closing tag, written as given).
void appendElement(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
    out += open;
    appendEscaped(out, text);
    out += close;
}

bool isSecretParameter(const std::string& name) {
    return name == QVSDKUsername || name == QVSDKPassword || name == QVSDKSecondStepAuthenticationPin;
}

/// The command text: "<Command SequenceId=...>...</Command>". With `redact`, the values of the
/// credential parameters are left out.
std::string buildCommand(std::int64_t sequence, const std::string& name,
                         const std::optional<QVSDKRequest::Parameters>& parameters, bool redact) {
    std::string text;
    text.reserve(256);
    text += "<Command SequenceId=\"";
    text += std::to_string(static_cast<std::uint64_t>(sequence));
    text += "\">";
    text += "<Type>Request</Type>";
    appendElement(text, "<Name>", name, "</Name>");
    text += "<InputParams>";
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            const bool leftOut = redact && isSecretParameter(key);
            text += "<Param Name=\"";
            appendEscaped(text, key);
            text += "\" Value=\"";
            if (leftOut) {
                text += kLeftOut;
            } else {
                appendEscaped(text, value);
            }
            text += "\" />";
        }
    }
    text += "</InputParams>";
    text += "<OutputParams />";
    text += "</Command>";
    return text;
}

}  // namespace

const char* description(RequestError) { return "RequestError->XMLParse"; }

std::optional<QVConnectionError> QVConnectionErrorFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
        case -2: return QVConnectionError::noPublicKey;
        case 12: return QVConnectionError::wrongConnectionId;
        default: return std::nullopt;
    }
}

QVSDKRequest::QVSDKRequest() : defaultError_(std::string(QVSDKRequestDefaultError), -1) {}

QVSDKRequest::~QVSDKRequest() = default;

std::shared_ptr<QVSDKRequest> QVSDKRequest::create() { return std::shared_ptr<QVSDKRequest>(new QVSDKRequest()); }

std::shared_ptr<QVSDKRequest> QVSDKRequest::create(const std::shared_ptr<QVSDKConnection>& connection) {
    auto request = create();
    request->connection_ = connection;
    if (connection) {
        connection->addRequset(request);
    }
    request->delegate_ = connection;
    return request;
}

std::shared_ptr<QVSDKRequest> QVSDKRequest::create(std::string commandName, std::optional<Parameters> parameters,
                                                   QVSDKSuccessHandler successHandler,
                                                   QVSDKFailureHandler failureHandler) {
    auto request = create();
    request->commandName_ = std::move(commandName);
    request->parameters_ = std::move(parameters);
    request->successHandler_ = std::move(successHandler);
    request->failureHandler_ = std::move(failureHandler);
    return request;
}

std::int64_t QVSDKRequest::sequenceID() { return sequenceCounter(); }

void QVSDKRequest::setSequenceID(std::int64_t value) { sequenceCounter() = value; }

std::shared_ptr<QVSDKResponse> QVSDKRequest::response() const {
    if (!response_) {
        return nullptr;
    }
    if (auto held = handedOutResponse_.lock(); held && held.get() == response_.get()) {
        return held;
    }
    // What is handed out holds both this request and that very response: the response answers for
    // its request as long as anyone holds it, and a later reply that replaces it here leaves it
    // whole. This request holds the response alone, so no cycle runs through either.
    struct Hold {
        std::shared_ptr<const QVSDKRequest> request;
        std::shared_ptr<QVSDKResponse> response;
    };
    auto hold = std::make_shared<Hold>(Hold{shared_from_this(), response_});
    std::shared_ptr<QVSDKResponse> handedOut(hold, hold->response.get());
    handedOutResponse_ = handedOut;
    return handedOut;
}

void QVSDKRequest::setResponse(std::shared_ptr<QVSDKResponse> response) {
    // A response handed out by a request holds that request; keep the response itself, or this
    // request could end up holding itself.
    if (response) {
        if (auto itself = response->weak_from_this().lock()) {
            response = std::move(itself);
        }
    }
    response_ = std::move(response);
}

void QVSDKRequest::addDefaultParameters() {
    if (parameters_) {
        (*parameters_)["ProcessingMessage"] = std::string(QVSDKPublicNo);
    }
}

std::optional<std::string> QVSDKRequest::commandText() const {
    return buildCommand(sentSequenceID_, commandName_, parameters_, false);
}

std::optional<std::string> QVSDKRequest::unencryptedHTTPBody() const {
    std::string body(kXMLDeclaration);
    body += kCommunicationStart;
    if (connection_ && connection_->id()) {
        appendElement(body, "<ConnectionId>", *connection_->id(), "</ConnectionId>");
    }
    body += *commandText();
    body += kCommunicationEnd;
    return body;
}

std::optional<std::string> QVSDKRequest::encryptedHTTPBody() const {
    if (!connection_ || !connection_->dhe()) {
        return std::nullopt;
    }
    auto cipherText = connection_->dhe()->encrypt(*commandText());
    if (!cipherText) {
        return std::nullopt;
    }
    std::string body(kXMLDeclaration);
    body += kCommunicationStart;
    if (connection_->id()) {
        appendElement(body, "<ConnectionId>", *connection_->id(), "</ConnectionId>");
    }
    appendElement(body, "<EncryptedCommand>", *cipherText, "</EncryptedCommand >");
    body += kCommunicationEnd;
    return body;
}

std::optional<std::string> QVSDKRequest::HTTPBody() const {
    return encrypted_ ? encryptedHTTPBody() : unencryptedHTTPBody();
}

std::string QVSDKRequest::loggedBody() const {
    std::string body(kXMLDeclaration);
    body += kCommunicationStart;
    if (connection_ && connection_->id()) {
        appendElement(body, "<ConnectionId>", *connection_->id(), "</ConnectionId>");
    }
    if (encrypted_) {
        body += "<EncryptedCommand>" + std::string(kLeftOut) + "</EncryptedCommand >";
    } else {
        body += buildCommand(sentSequenceID_, commandName_, parameters_, true);
    }
    body += kCommunicationEnd;
    return body;
}

void QVSDKRequest::execute() {
    // The lines of the exchange's completion name this operation too.
    const std::source_location where = std::source_location::current();
    addDefaultParameters();
    sequenceCounter() = nextSequenceID(sequenceCounter());
    sentSequenceID_ = sequenceCounter();

    // Failures before anything is sent keep the default error's domain and code, and say what is
    // missing.
    if (!connection_ || !connection_->url()) {
        callFailureHandler(QVSDKError(defaultError_.domain(), defaultError_.code(),
                                      connection_ ? kNoCommandURL : kNoConnection));
        return;
    }
    const URL& url = *connection_->url();
    log.info("request url", url);
    auto body = HTTPBody();
    if (!body) {
        callFailureHandler(QVSDKError(defaultError_.domain(), defaultError_.code(), kNotEncrypted));
        return;
    }
    if (log.writes(Level::Info)) {  // the logged copy is built only for a line that is written
        log.info(loggedBody());
    }

    HttpRequest httpRequest{url, "POST",
                            {{"Content-Type", "application/xml"}, {"Accept", "application/xml; charset=utf-8"}},
                            std::vector<std::uint8_t>(body->begin(), body->end())};
    // A read goes out once more when a kept-open connection closes under it; no other command does.
    httpRequest.idempotent = detail::isRepeatableCommand(commandName_);

    // The session reaches the request for challenges only while the exchange runs; the running task
    // holds the request until its completion has run.
    std::weak_ptr<QVSDKRequest> weakSelf = shared_from_this();
    HttpSession::Configuration configuration;
    configuration.timeoutIntervalForRequest = std::chrono::seconds(99999);
    session_ = HttpSession::create(
        configuration, [weakSelf](const AuthenticationChallenge& challenge, HttpSession::ChallengeAnswer answer) {
            auto self = weakSelf.lock();
            const bool accept = self && self->acceptsChallenge(std::make_shared<AuthenticationChallenge>(challenge));
            answer(accept ? AuthenticationChallenge::Disposition::useCredential
                          : AuthenticationChallenge::Disposition::cancelAuthenticationChallenge);
        });

    Application::shared().setNetworkActivityIndicatorVisible(true);

    auto self = shared_from_this();
    ++exchangesUnderWay_;
    auto task = session_->dataTask(std::move(httpRequest), [self, where](std::optional<HttpSession::Data> replyBody,
                                                                          std::optional<int> status,
                                                                          std::optional<QVSDKError> error) {
        --self->exchangesUnderWay_;
        std::optional<std::string> text;
        if (replyBody) {
            text.emplace(replyBody->begin(), replyBody->end());
        }
        self->handleReply(std::move(text), status, std::move(error), where);
    });
    task->resume();
}

void QVSDKRequest::cancelSession() {
    if (!session_) {
        return;
    }
    auto session = std::move(session_);
    session_.reset();
    session->invalidateAndCancel();
}

bool QVSDKRequest::acceptsChallenge(const std::shared_ptr<AuthenticationChallenge>& challenge) {
    receivedChallenge_ = challenge;
    bool accept = false;
    if (commandName_ == QVSDKDisconnect) {
        accept = true;
    } else if (challenge->authenticationMethod() == AuthenticationChallenge::AuthenticationMethod::clientCertificate) {
        accept = true;
    } else if (connection_ && connection_->authenticationComplete()) {
        // The user approved a server once: trust a chain that validates for the host, or a
        // certificate the user was shown and approved; anything else is a new question for the user.
        const auto& trust = challenge->serverTrust();
        accept = trust && (trust->defaultValidationPassed() ||
                           (!trust->certificates().empty() &&
                            connection_->isApprovedCertificate(trust->certificates().front())));
    }
    // Accepting means going on with the server's trust; a challenge that carries none is refused.
    return accept && challenge->serverTrust().has_value();
}

void QVSDKRequest::handleReply(std::optional<std::string> body, std::optional<int> status,
                               std::optional<QVSDKError> error, const std::source_location& where) {
    if (!session_) {
        callFailureHandler(QVSDKError());
        return;
    }
    if (connection_ && !connection_->requests().empty()) {
        Application::shared().setNetworkActivityIndicatorVisible(false);
    }
    if (error) {
        log.error(LocatedLogValue(*error, where));
        if (error->code() == kCancelledCode) {
            if (receivedChallenge_ && delegate_) {
                delegate_->receiveChallengeForTrust(receivedChallenge_, connection_);
            }
            return;
        }
        callFailureHandler(*error);
        return;
    }
    if (!status || *status != 200) {
        callFailureHandler(defaultError_);
        return;
    }
    std::optional<nlohmann::json> tree;
    try {
        tree = parseData(body.value_or(std::string()));
    } catch (RequestError) {
        const QVSDKError parseError(std::string(QVSDKRequestXMLParse), 0);
        log.error(LocatedLogValue(parseError, where));
        callFailureHandler(parseError);
        return;
    }
    if (!tree) {
        log.error(LocatedLogValue("Error: no parsed data", where));
        callFailureHandler(QVSDKError(std::string(QVSDKRequestDefaultError), 0));
        return;
    }
    response_ = QVSDKResponse::create(shared_from_this(), std::move(*tree));
    auto handedOut = response();
    if (const auto& responseError = handedOut->error()) {
        if (responseError->domain() == QVSDKResponseErrorDomain &&
            responseError->code() == static_cast<std::int64_t>(QVConnectionError::wrongConnectionId) &&
            commandName_ != QVSDKDisconnect && delegate_) {
            delegate_->wrongConnectionIdWithError(*responseError);
        }
        log.error(LocatedLogValue(*responseError, where));
        callFailureHandler(*responseError);
        return;
    }
    callSuccessHandler(handedOut);
}

std::optional<nlohmann::json> QVSDKRequest::parseData(const std::string& data) {
    const auto end = data.find(kSeparator);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    auto tree = TQXMLParser::dictionaryForXMLData(std::string_view(data).substr(0, end), nullptr);
    if (!tree) {
        log.error(description(RequestError::xmlParse));
        throw RequestError::xmlParse;
    }
    return tree;
}

void QVSDKRequest::leavePendingSet() {
    if (connection_) {
        connection_->removeRequest(shared_from_this());
    }
}

void QVSDKRequest::callSuccessHandler(const std::shared_ptr<QVSDKResponse>& response) {
    // The handler may drop the last outside hold on this request, and replace its own field.
    auto self = shared_from_this();
    leavePendingSet();
    const std::uint64_t handlersSet = handlersSet_;
    if (auto handler = successHandler_) {
        handler(response);
    }
    releaseHandlers(handlersSet);
}

void QVSDKRequest::callFailureHandler(const QVSDKError& error) {
    auto self = shared_from_this();
    leavePendingSet();
    const std::uint64_t handlersSet = handlersSet_;
    if (auto handler = failureHandler_) {
        handler(error);
    }
    releaseHandlers(handlersSet);
}

void QVSDKRequest::releaseHandlers(std::uint64_t handlersSet) {
    // A handler commonly holds its response, which holds this request: kept here, they would keep
    // each other for ever.
    if (exchangesUnderWay_ == 0 && handlersSet_ == handlersSet) {
        successHandler_ = nullptr;
        failureHandler_ = nullptr;
    }
}

}  // namespace qvsdk
