#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/SocketStream.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/UUID.h"
#include "qvsdk/platform/detail/ConsoleLimiter.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "qvsdk/video/detail/VideoStreamCutter.h"
#include "qvsdk/video/detail/PullBackoff.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace qvsdk {

namespace {

using Direction = SocketStream::Direction;
using Event = SocketStream::Event;

/// The service segment of the video request's path.
constexpr const char* kVideoService = "QuorvelMobile";
/// The domain of a stream the server refused by its answer's status.
constexpr const char* kRefusedStreamDomain = "Quorvel";
constexpr std::int64_t kRefusedStreamCode = -7;
constexpr std::int64_t kFirstRefusingStatus = 400;

/// The integer at the start of `text` as a number reader of texts takes it: blanks, an optional
/// sign, then digits up to the first other character; 0 when there are none. Saturates.
std::int64_t leadingInteger(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    std::int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const int digit = text[at] - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::vector<std::string> splitAtBlanks(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        parts.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            return parts;
        }
        start = blank + 1;
    }
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

/// The socket's events and the cutter's findings, handled for one connection that is kept alive
/// for the length of the event.
struct QVSDKDownstreamVideoConnection::Events : VideoStreamCutter::Receiver {
    explicit Events(std::shared_ptr<QVSDKDownstreamVideoConnection> connection)
        : self(std::move(connection)), source(self->stream_) {}

    /// True while the connection still reads the socket this event came from: the delegate did not
    /// reopen it, and somebody besides this event still holds it.
    bool stillReadingSource() const { return self->stream_ == source && self.use_count() > 1; }
    /// After a delegate callback: when the delegate reopened or let go of the connection, nothing
    /// more of what the old socket brought is delivered.
    void stopUnlessStillReading() {
        if (!stillReadingSource()) {
            self->cutter_->clear();
        }
    }

    void handle(Direction direction, Event event);
    void openCompleted();
    void bytesAvailable();
    void spaceAvailable();
    void errorOccurred(Direction direction);
    void endEncountered();

    void headerEnded(const std::vector<std::string>& headerLines) override;
    void frameCut(std::span<const std::uint8_t> frame, std::uint32_t dataSize) override;

    std::shared_ptr<QVSDKDownstreamVideoConnection> self;
    const std::shared_ptr<SocketStream> source;  // the socket the event came from
};

void QVSDKDownstreamVideoConnection::Events::handle(Direction direction, Event event) {
    switch (event) {
        case Event::openCompleted:
            if (direction == Direction::input) {
                openCompleted();
            }
            break;
        case Event::hasBytesAvailable:
            if (direction == Direction::input) {
                bytesAvailable();
            }
            break;
        case Event::hasSpaceAvailable:
            if (direction == Direction::output) {
                spaceAvailable();
            }
            break;
        case Event::errorOccurred:
            errorOccurred(direction);
            break;
        case Event::endEncountered:
            if (direction == Direction::input) {
                endEncountered();
            }
            break;
    }
}

void QVSDKDownstreamVideoConnection::Events::openCompleted() {
    self->cutter_->reset();
    if (!self->buffer_) {
        self->buffer_ = std::make_unique<std::array<std::uint8_t, 512>>();
    }
}

void QVSDKDownstreamVideoConnection::Events::bytesAvailable() {
    if (!self->buffer_) {
        self->buffer_ = std::make_unique<std::array<std::uint8_t, 512>>();
    }
    const std::ptrdiff_t count = source->read(self->buffer_->data(), self->buffer_->size());
    if (count > 0) {
        self->cutter_->append(std::span(self->buffer_->data(), static_cast<std::size_t>(count)));
    }
    VideoStreamCutter& cutter = *self->cutter_;
    if (!cutter.httpHeaderParsed() && !cutter.searchAndParseHeader(*this)) {
        // A peer whose answer header never ends is cut off like a broken stream.
        console("Stream error in input stream: Answer header too long");
        self->streamFailed(URLError::error(URLError::badServerResponse));
        return;
    }
    if (cutter.httpHeaderParsed() && stillReadingSource()) {
        cutter.searchAndParseChunk(*this);
    }
}

void QVSDKDownstreamVideoConnection::Events::spaceAvailable() {
    // Only a GUID goes into the request line: any other text could end the line and add its own.
    if (!UUID::fromString(self->videoID())) {
        console("Stream error in output stream: The video ID is not a GUID; no request was sent");
        self->streamFailed(URLError::error(URLError::unsupportedURL));
        return;
    }
    const std::string request = "GET /" + std::string(kVideoService) + "/Video/" + self->videoID() +
                                "/ HTTP/1.0\r\nContent-Type:text/xml\r\nHost: " + self->serverAddress_ + "\r\n\r\n";
    const std::shared_ptr<SocketStream> stream = self->stream_;
    if (stream->write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()) < 0) {
        console("Output stream error during writing of get request for video %s", self->videoID().c_str());
    }
    stream->closeOutput();
}

void QVSDKDownstreamVideoConnection::Events::errorOccurred(Direction direction) {
    const QVSDKError error = source->streamError().value_or(URLError::error(URLError::networkConnectionLost));
    console("Stream error in %s stream: %s", direction == Direction::input ? "input" : "output",
            error.localizedDescription().value_or(error.debugDescription()).c_str());
    self->streamFailed(error);
}

void QVSDKDownstreamVideoConnection::Events::endEncountered() {
    if (self->method_ != QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush && self->isOpened()) {
        self->requestNextAnswer();
        return;
    }
    console("Stream end");
    self->cutter_->clear();
    if (self->isOpened()) {
        self->setFinished(true);
        if (auto delegate = self->delegate()) {
            delegate->videoConnectionFinished(self);
        }
        self->updateNetworkIndicator();
    }
    self->buffer_.reset();
}

void QVSDKDownstreamVideoConnection::Events::headerEnded(const std::vector<std::string>& headerLines) {
    if (self->method_ == QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush ||
        !self->receivedResponseSentToDelegate_) {
        if (auto delegate = self->delegate()) {
            delegate->videoConnectionReceivedResponse(self, headerLines);
        }
        self->receivedResponseSentToDelegate_ = true;
        stopUnlessStillReading();
    }
    const std::vector<std::string>& lines = self->cutter_->headerLines();
    if (lines.empty()) {
        return;
    }
    const std::string statusLine = lines.front();
    const std::vector<std::string> parts = splitAtBlanks(statusLine);
    if (parts.size() <= 2 || leadingInteger(parts[1]) < kFirstRefusingStatus) {
        return;
    }
    const bool push = self->method_ == QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush;
    console("Error parsing header: %s for video: %s method: %s", statusLine.c_str(), self->videoID().c_str(),
            push ? "Push" : "Pull");
    // The refused socket is closed before the delegate hears of it, so that a delegate that reopens
    // keeps its new socket; what else the refused socket brought is not looked at.
    self->closeStreams();
    self->cutter_->clear();
    if (auto delegate = self->delegate()) {
        delegate->videoConnectionFailedWithError(self, QVSDKError(kRefusedStreamDomain, kRefusedStreamCode, statusLine));
    }
}

void QVSDKDownstreamVideoConnection::Events::frameCut(std::span<const std::uint8_t> frameBytes,
                                                      std::uint32_t dataSize) {
    self->answerBroughtFrame_ = true;
    self->emptyAnswers_ = 0;
    const auto frame = QVSDKVideoConnectionFrame::create(frameBytes);
    const auto delegate = self->delegate();
    if (!delegate) {
        return;
    }
    if (self->usesTranscoding_ || dataSize > 0) {
        delegate->videoConnectionReceivedFrame(self, frame);
    } else {
        delegate->videoConnectionReceivedHeadersForFrame(self, frame);
    }
    stopUnlessStillReading();
}

// ---- The connection

QVSDKDownstreamVideoConnection::QVSDKDownstreamVideoConnection(
    const std::shared_ptr<QVSDKConnection>& controlConnection, std::string cameraID, std::string videoID,
    QVSDKVideoConnectionMethod method, QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding,
    std::string serverAddress, std::uint64_t serverPort, bool secure)
    : QVSDKVideoConnection(controlConnection, videoID),
      method_(method),
      signal_(signal),
      serverAddress_(std::move(serverAddress)),
      serverPort_(serverPort),
      secure_(secure),
      sourceSize_(sourceSize),
      cameraID_(std::move(cameraID)),
      usesTranscoding_(usesTranscoding),
      cutter_(std::make_unique<VideoStreamCutter>(std::move(videoID))),
      consoleLimiter_(std::make_shared<detail::ConsoleLimiter>()) {}

QVSDKDownstreamVideoConnection::~QVSDKDownstreamVideoConnection() {
    endPullWait();
    if (stream_) {
        stream_->close();
    }
}

std::shared_ptr<QVSDKDownstreamVideoConnection> QVSDKDownstreamVideoConnection::create(
    const std::shared_ptr<QVSDKConnection>& controlConnection, std::string cameraID, std::string videoID,
    QVSDKVideoConnectionMethod method, QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding) {
    std::string host;
    std::uint64_t port = 0;
    bool secure = false;
    if (controlConnection && controlConnection->serverInfo()) {
        const auto& info = *controlConnection->serverInfo();
        host = info.serverHost().value_or("");
        // A negative port reads as its 64-bit pattern, which no socket accepts.
        port = static_cast<std::uint64_t>(static_cast<std::int64_t>(info.serverPort().value_or(0)));
        secure = info.isSecureConnection();
    } else if (controlConnection && controlConnection->url()) {
        // Set up by URL alone: the video is served where the commands go.
        const URL& url = *controlConnection->url();
        host = url.host();
        port = url.effectivePort();
        secure = url.isSecure();
    }
    std::shared_ptr<QVSDKDownstreamVideoConnection> connection(
        new QVSDKDownstreamVideoConnection(controlConnection, std::move(cameraID), std::move(videoID), method, signal,
                                           sourceSize, usesTranscoding, std::move(host), port, secure));
    connection->prepare();
    return connection;
}

std::shared_ptr<QVSDKDownstreamVideoConnection> QVSDKDownstreamVideoConnection::create(
    const URL& serverURL, std::string cameraID, std::string videoID, QVSDKVideoConnectionMethod method,
    QVSDKVideoConnectionSignal signal, Size sourceSize, bool usesTranscoding) {
    std::shared_ptr<QVSDKDownstreamVideoConnection> connection(new QVSDKDownstreamVideoConnection(
        nullptr, std::move(cameraID), std::move(videoID), method, signal, sourceSize, usesTranscoding,
        serverURL.host(), serverURL.port().value_or(0), false));
    connection->prepare();
    return connection;
}

std::shared_ptr<QVSDKDownstreamVideoConnection> QVSDKDownstreamVideoConnection::self() {
    return std::static_pointer_cast<QVSDKDownstreamVideoConnection>(shared_from_this());
}

bool QVSDKDownstreamVideoConnection::isSecure() const {
    return secure_;
}

void QVSDKDownstreamVideoConnection::prepare() {
    if (stream_) {
        stream_->close();
    }
    // A port no socket can use connects nowhere, which the stream reports as its error.
    const auto port = serverPort_ <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(serverPort_)
                                                                                : std::uint16_t{0};
    stream_ = SocketStream::create(lowercased(serverAddress_), port);
    if (isSecure()) {
        // A chain that does not validate is still accepted when it is the certificate the user
        // approved on the control connection.
        std::weak_ptr<QVSDKConnection> control = metaConnection();
        stream_->setSecure([control](const std::vector<std::uint8_t>& leafCertificate) {
            const auto connection = control.lock();
            return connection && connection->isApprovedCertificate(leafCertificate);
        });
    }
    std::weak_ptr<QVSDKDownstreamVideoConnection> weak = self();
    stream_->setEventHandler([weak](Direction direction, Event event) {
        if (auto connection = weak.lock()) {
            // The limiter is held past its scope, since the event may drop the host's last hold of the
            // connection; the event alone holds the connection, so that it can tell when that happens.
            const std::shared_ptr<detail::ConsoleLimiter> limiter = connection->consoleLimiter_;
            detail::ConsoleLimiter::Scope limited(*limiter);
            Events(std::move(connection)).handle(direction, event);
        }
    });
}

void QVSDKDownstreamVideoConnection::open() {
    const bool pull = method_ == QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull;
    console("%s for video %s", pull ? "Request next stream" : "Opening video connection", videoID().c_str());
    setFinished(false);
    answerBroughtFrame_ = false;
    updateNetworkIndicator();
    if (pullWait_) {
        return;  // a pull stream waiting to ask again: the wait connects anew
    }
    const auto status = stream_->inputStatus();
    if (status != SocketStream::Status::notOpen && status != SocketStream::Status::opening &&
        status != SocketStream::Status::open) {
        // The socket was closed, failed or ended, and would never speak again: open connects anew,
        // as reopen does, also when called from a callback of the old socket.
        cutter_->reset();
        prepare();
    }
    stream_->open();
}

void QVSDKDownstreamVideoConnection::close() {
    console("Closing video connection for video %s", videoID().c_str());
    setFinished(true);
    updateNetworkIndicator();
    endPullWait();
    emptyAnswers_ = 0;
    closeStreams();
    buffer_.reset();
    cutter_->clear();
    receivedResponseSentToDelegate_ = false;
    consoleLimiter_->flush();
}

void QVSDKDownstreamVideoConnection::reopen() {
    endPullWait();
    closeStreams();
    // Nothing the old socket brought is delivered after this, also when it is called from a callback.
    cutter_->reset();
    prepare();
    open();
}

void QVSDKDownstreamVideoConnection::requestNextAnswer() {
    if (answerBroughtFrame_) {
        reopen();
        return;
    }
    // A server that answers without a frame (or accepts and closes) is not asked again at once.
    closeStreams();
    if (emptyAnswers_ < std::numeric_limits<std::uint32_t>::max()) {
        ++emptyAnswers_;
    }
    std::weak_ptr<QVSDKDownstreamVideoConnection> weak = self();
    endPullWait();
    pullWait_ = detail::startPullWait(detail::pullWait(emptyAnswers_), [weak] {
        const auto connection = weak.lock();
        if (connection && connection->isOpened()) {
            connection->pullWait_.reset();
            connection->reopen();
        }
    });
}

void QVSDKDownstreamVideoConnection::endPullWait() {
    if (pullWait_) {
        pullWait_->invalidate();
        pullWait_.reset();
    }
}

void QVSDKDownstreamVideoConnection::setDesiredFps(std::int64_t fps, QVSDKSuccessHandler successHandler,
                                                   QVSDKFailureHandler failureHandler) {
    if (auto control = metaConnection()) {
        control->changeStream(videoID(), fps, std::move(successHandler), std::move(failureHandler));
    }
}

void QVSDKDownstreamVideoConnection::closeStreams() {
    stream_->closeInput();
    stream_->closeOutput();
}

void QVSDKDownstreamVideoConnection::streamFailed(const QVSDKError& error) {
    closeStreams();
    setFinished(true);
    updateNetworkIndicator();
    buffer_.reset();
    if (auto delegate = this->delegate()) {
        delegate->videoConnectionFailedWithError(self(), error);
    }
}

void QVSDKDownstreamVideoConnection::updateNetworkIndicator() {
    if (auto control = metaConnection()) {
        control->updateNetworkIndicator();
    }
}

}  // namespace qvsdk
