// The video-stream commands of the control connection: stream requests, closing, cancelling and
// purging, steering and pan-tilt-zoom moves.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/detail/NumberText.h"
#include "qvsdk/platform/detail/UUID.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/video/QVSDKCameraPTZPreset.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoCommandError.h"

#include <charconv>
#include <ctime>

namespace qvsdk {

namespace {

using Parameters = QVSDKRequest::Parameters;

/// Milliseconds since 1970 of `time`, rounded to the nearest integer with halves to the even one.
std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time) {
    // One millisecond is a million nanoseconds; the time is taken in nanoseconds first so that the
    // sub-millisecond part decides the rounding.
    constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Floor division, so that the remainder is in [0, 1 ms) also before 1970.
    std::int64_t milliseconds = nanoseconds / nanosecondsPerMillisecond;
    std::int64_t remainder = nanoseconds % nanosecondsPerMillisecond;
    // C++ division truncates toward zero, so before 1970 the remainder comes out negative. For
    // example, -1,500,000 ns gives -1 ms and remainder -500,000, which is corrected to -2 ms and
    // remainder 500,000.
    if (remainder < 0) {
        milliseconds -= 1;
        remainder += nanosecondsPerMillisecond;
    }
    const std::int64_t half = nanosecondsPerMillisecond / 2;
    // Only an exact half looks at parity. 2,500,000 ns stays at 2 ms because 2 is even, 3,500,000
    // ns goes up to 4, 3,500,001 ns goes up to 4 as more than half, and the -2 ms with remainder
    // 500,000 from before 1970 stays at -2.
    if (remainder > half || (remainder == half && milliseconds % 2 != 0)) {
        milliseconds += 1;
    }
    return milliseconds;
}

/// A point in time as log lines show it: "yyyy-MM-dd HH:mm:ss +0000" in UTC.
std::string dateText(std::chrono::system_clock::time_point time) {
    // The time is floored to whole seconds before the conversion, because to_time_t may round or
    // truncate a fraction as the implementation chooses. The log line therefore never shows the
    // next second.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    // gmtime_r gives the UTC calendar fields, which is why "+0000" can be written as literal text.
    // It fails when the year does not fit the fields.
    if (!gmtime_r(&seconds, &parts)) {
        return "(invalid date)";
    }
    char text[64];
    // strftime returns 0 when the text does not fit, and the result is then an empty string rather
    // than a partial date.
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(text, length);
}

/// The shortest text that reads back as `value`.
std::string shortestText(double value) {
    char text[32];
    // to_chars without a format or precision writes the shortest text that parses back to the same
    // double. If it fails, an empty string is logged in place of the number.
    const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

/// A rectangle as log lines show it: "{{x, y}, {width, height}}".
std::string rectText(const Rect& rect) {
    // For example, origin (0, 10.5) and size (320, 240) give "{{0, 10.5}, {320, 240}}".
    return "{{" + shortestText(rect.origin.x) + ", " + shortestText(rect.origin.y) + "}, {" +
           shortestText(rect.size.width) + ", " + shortestText(rect.size.height) + "}}";
}

// Boolean request parameters travel as the words "Yes" and "No".
std::string yesNo(bool flag) { return flag ? "Yes" : "No"; }

// The enumerator's value becomes the error code within the video-command domain, so callers can
// switch on the same enumeration.
QVSDKError videoCommandError(QVSDKVideoCommandError code, std::string description) {
    return QVSDKError(std::string(QVSDKVideoCommandErrorDomain), static_cast<std::int64_t>(code),
                      std::move(description));
}

// Every change-stream command names the video it steers; the command's own keys are passed in and
// the video ID is added to them.
Parameters changeStreamParameters(const std::string& videoID, Parameters own) {
    own.emplace(std::string(QVSDKConnectionChangeStreamParamVideoID), videoID);
    return own;
}

}  // namespace

// ---- Stream requests

void QVSDKConnection::requestStream(const QVSDKStreamRequest& request, QVSDKRequestStreamSuccessHandler successHandler,
                                    QVSDKFailureHandler failureHandler) {
    log.info("Request stream for camera with id:" + request.cameraID + " with fps: " + std::to_string(request.fps));
    // A request without a time asks for the present moment. Either way the wire carries whole
    // milliseconds since 1970, rounded with halves to even.
    const std::int64_t milliseconds = millisecondsSince1970(request.time.value_or(std::chrono::system_clock::now()));
    const QVSDKVideoConnectionSignal signal = request.signal;
    const QVSDKVideoConnectionMethod method = request.method;

    Parameters parameters;
    // An upload request carries only its signal type and an empty bookmark; camera, size, frame
    // rate and the other options are not sent.
    if (signal == QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalUpload) {
        parameters = {
            {std::string(QVSDKConnectionRequestStreamParamSignalType), "Upload"},
            {std::string(QVSDKConnectionRequestStreamBookmark), ""},
        };
    } else {
        // The sizes go out as whole numbers through roundedHalfAwayFromZero. Signal and method are
        // chosen by raw value: signal 0 is "Live" and any other non-upload value is "Playback",
        // while method 1 is "Pull" and any other value is "Push".
        parameters = {
            {std::string(QVSDKConnectionRequestStreamParamCameraID), request.cameraID},
            {std::string(QVSDKConnectionRequestStreamParamDestWidth),
             std::to_string(roundedHalfAwayFromZero(request.size.width))},
            {std::string(QVSDKConnectionRequestStreamParamDestHeight),
             std::to_string(roundedHalfAwayFromZero(request.size.height))},
            {std::string(QVSDKConnectionRequestStreamParamFPS), std::to_string(request.fps)},
            {std::string(QVSDKConnectionRequestStreamParamCompressionLevel), std::to_string(request.compressionLevel)},
            {std::string(QVSDKConnectionRequestStreamParamUserDownsampling), yesNo(request.userInitiatedDownsampling)},
            {std::string(QVSDKConnectionRequestStreamParamSignalType),
             static_cast<std::uint32_t>(signal) == 0 ? "Live" : "Playback"},
            {std::string(QVSDKConnectionRequestStreamParamMethodType),
             static_cast<std::uint32_t>(method) == 1 ? "Pull" : "Push"},
            {std::string(QVSDKConnectionRequestStreamParamKeyFramesOnly), yesNo(request.keyFramesOnly)},
            {std::string(QVSDKConnectionRequestStreamParamTime), std::to_string(milliseconds)},
            {std::string(QVSDKConnectionRequestStreamParamStreamType),
             request.usesTranscoding ? "Transcoded" : "Segmented"},
            {std::string(QVSDKConnectionRequestStreamParamResizeAvailable), yesNo(request.resizeSupported)},
        };
    }

    // The handlers hold a strong reference, so the connection outlives the request until its reply
    // or failure has been handled.
    auto self = shared_from_this();
    makeRequest(
        QVSDKConnectionRequestNameRequestStream, std::move(parameters),
        [self, cameraID = request.cameraID, signal, method, successHandler,
         failureHandler](const std::shared_ptr<QVSDKResponse>& response) {
            // When no video connection comes back, the failure handler gets the outcome's error,
            // or a default QVSDKError if there is none.
            StreamReplyOutcome made = self->requestStreamResponseHandler(response, cameraID, signal, method);
            if (!made.videoConnection) {
                if (failureHandler) {
                    failureHandler(made.error.value_or(QVSDKError()));
                }
                return;
            }
            // In the set before the handler runs, so that a close inside the handler takes it out.
            self->videoConnections_.insert(made.videoConnection);
            if (successHandler) {
                successHandler(response, made.videoConnection);
            }
        },
        [failureHandler](const QVSDKError& error) {
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

// Returns exactly one of two things: a new video connection with no error, or no connection with
// an incompleteStreamReply error that says what the reply lacked.
QVSDKConnection::StreamReplyOutcome QVSDKConnection::requestStreamResponseHandler(
    const std::shared_ptr<QVSDKResponse>& response, const std::string& cameraId, QVSDKVideoConnectionSignal signal,
    QVSDKVideoConnectionMethod method) {
    const auto incomplete = [](const std::string& what) {
        return StreamReplyOutcome{nullptr, videoCommandError(QVSDKVideoCommandError::incompleteStreamReply,
                                                             "The RequestStream reply " + what)};
    };
    // A missing response and a response without output parameters are treated alike.
    if (!response || !response->parameters()) {
        return incomplete("has no output parameters");
    }
    const QVSDKResponse::Parameters& parameters = *response->parameters();
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = parameters.find(std::string(key));
        return found == parameters.end() ? std::nullopt : std::optional(found->second);
    };
    // An absent video ID becomes an empty string and is not rejected here. Only a video ID that is
    // present but not a GUID fails the reply.
    const std::string videoID = value(QVSDKConnectionRequestStreamParamVideoID).value_or("");
    // The video ID goes into the video request's first line and the upload's address: only a GUID
    // is taken, never text that could add lines or path segments to them.
    if (value(QVSDKConnectionRequestStreamParamVideoID) && !UUID::fromString(videoID)) {
        return incomplete("has a \"" + std::string(QVSDKConnectionRequestStreamParamVideoID) + "\" that is not a GUID");
    }

    // An upload needs only the push location. Its flag is true only when the value equals the
    // "yes" constant exactly, and any other text gives false.
    if (signal == QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalUpload) {
        const auto location = value(QVSDKVideoPushLocation);
        if (!location) {
            return incomplete("lacks \"" + std::string(QVSDKVideoPushLocation) + "\"");
        }
        return {QVSDKUpstreamVideoConnection::create(shared_from_this(), videoID,
                                                     *location == QVSDKConnectionRequestStreamParamSupportsValueYes),
                std::nullopt};
    }

    // Everything the receiving connection is made from, checked before anything is made: each key
    // that is missing or unusable is named.
    std::string missing;
    // Builds one list of every problem found. For example, a missing width and a height of "abc"
    // give "<width key>", "<height key>" (not a decimal integer).
    const auto note = [&](std::string_view key, const char* why) {
        missing += (missing.empty() ? "\"" : ", \"") + std::string(key) + "\"" + why;
    };
    // A missing or unparsable dimension reads as 0, but it is also noted, so no connection is ever
    // built with that 0.
    const auto dimension = [&](std::string_view key) -> std::int64_t {
        const auto text = value(key);
        const auto number = text ? parseInt64(*text) : std::nullopt;
        if (!number) {
            note(key, text ? " (not a decimal integer)" : "");
        }
        return number.value_or(0);
    };
    // Both dimensions and the stream type are read even after an earlier failure, so a single
    // error names every missing key.
    const std::int64_t width = dimension(QVSDKConnectionRequestStreamParamSrcWidth);
    const std::int64_t height = dimension(QVSDKConnectionRequestStreamParamSrcHeight);
    const auto streamType = value(QVSDKConnectionRequestStreamParamStreamType);
    if (!streamType) {
        note(QVSDKConnectionRequestStreamParamStreamType, "");
    }
    // The flags in the order they are set; the first four must be present, the others default to true.
    struct Flag {
        std::string_view key;
        bool required;
        void (QVSDKDownstreamVideoConnection::*set)(bool);
    };
    // One table drives both the presence check and the setter calls, so adding a flag here covers
    // both. The setters run in table order.
    const Flag flags[] = {
        {QVSDKConnectionRequestStreamParamSupportsLive, true, &QVSDKDownstreamVideoConnection::setSupportsLive},
        {QVSDKConnectionRequestStreamParamSupportsPlayback, true,
         &QVSDKDownstreamVideoConnection::setSupportsPlayback},
        {QVSDKConnectionRequestStreamParamSupportsPTZ, true, &QVSDKDownstreamVideoConnection::setSupportsPTZ},
        {QVSDKConnectionRequestStreamParamSupportsPTZPresets, true,
         &QVSDKDownstreamVideoConnection::setSupportsPTZPresets},
        {QVSDKConnectionRequestStreamParamSupportsSequences, false,
         &QVSDKDownstreamVideoConnection::setSupportsSequences},
        {QVSDKConnectionRequestStreamParamSupportsAviExports, false,
         &QVSDKDownstreamVideoConnection::setSupportsAviExports},
        {QVSDKConnectionRequestStreamParamSupportsJpegExports, false,
         &QVSDKDownstreamVideoConnection::setSupportsJpegExports},
        {QVSDKConnectionRequestStreamParamOriginalSize, false,
         &QVSDKDownstreamVideoConnection::setOriginalSizeRequested},
    };
    // Required flags are only checked for presence here; their values are not checked, and any
    // text is accepted.
    for (const Flag& flag : flags) {
        if (flag.required && !value(flag.key)) {
            note(flag.key, "");
        }
    }
    if (!missing.empty()) {
        return incomplete("lacks what the video connection needs: " + missing);
    }

    // A stream type of exactly "Segmented" means no transcoding; any other text, "Transcoded"
    // included, means transcoding. The checked integer dimensions become the source size.
    auto connection = QVSDKDownstreamVideoConnection::create(
        shared_from_this(), cameraId, videoID, method, signal,
        Size{static_cast<double>(width), static_cast<double>(height)}, *streamType != "Segmented");
    // An absent optional flag sets true. A present flag sets true only when it equals the "yes"
    // constant exactly, so any other text, including a different letter case, sets false.
    for (const Flag& flag : flags) {
        const auto text = value(flag.key);
        ((*connection).*flag.set)(text ? *text == QVSDKConnectionRequestStreamParamSupportsValueYes : true);
    }
    return {connection, std::nullopt};
}

// A null connection is ignored and neither handler is called.
void QVSDKConnection::closeVideoConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection,
                                           QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    if (!videoConnection) {
        return;
    }
    // The local side is closed before anything is sent, so frames stop arriving whether or not the
    // server command succeeds.
    videoConnection->close();
    // For method value 0, or when not logged in, no close command is sent. The connection is only
    // dropped from the set, and neither handler runs.
    if (static_cast<std::uint32_t>(videoConnection->method()) == 0 || state_ != QVSDKConnectionState::loggedIn) {
        cleanupAfterClosedConnection(videoConnection);
        return;
    }
    if (videoConnection->videoID().empty()) {
        if (failureHandler) {
            failureHandler(videoCommandError(QVSDKVideoCommandError::missingVideoID,
                                             "The video connection has no video ID to close"));
        }
        return;
    }
    auto self = shared_from_this();
    makeRequest(
        QVSDKConnectionRequestNameCloseStream,
        Parameters{{std::string(QVSDKConnectionCloseStreamParamVideoID), videoConnection->videoID()}},
        [self, videoConnection, successHandler](const std::shared_ptr<QVSDKResponse>& response) {
            // The connection leaves the set only once the server confirms the close. After a
            // failure it stays in the set until purgeVideoConnections.
            self->cleanupAfterClosedConnection(videoConnection);
            if (successHandler) {
                successHandler(response);
            }
        },
        [failureHandler](const QVSDKError& error) {
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

// Erasing a connection that is not in the set does nothing, so repeated cleanups are harmless.
void QVSDKConnection::cleanupAfterClosedConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection) {
    videoConnections_.erase(videoConnection);
}

void QVSDKConnection::cancelRequestStream(const std::shared_ptr<QVSDKRequest>& request) {
    // A request that is no longer tracked is left alone. A tracked one has its session cancelled
    // before it is dropped, and the network indicator is then recounted.
    if (request && requests_.count(request) != 0) {
        request->cancelSession();
        requests_.erase(request);
        updateNetworkIndicator();
    }
    // Only a logged-in session is kept alive: a live message without one would bring a session back
    // through the recovery, which nobody asked for.
    if (state_ == QVSDKConnectionState::loggedIn) {
        startLiveMessageTimer();
    }
}

void QVSDKConnection::purgeVideoConnections() {
    // Pending requests are forgotten before any connection closes.
    requests_.clear();
    // The loop runs over a copy, so a change to videoConnections_ made while a connection closes
    // cannot invalidate it.
    const VideoConnectionSet closing = videoConnections_;
    for (const auto& videoConnection : closing) {
        videoConnection->close();
    }
    videoConnections_.clear();
}

// ---- Steering

void QVSDKConnection::changeStream(const std::string& videoID, std::int64_t fps, QVSDKSuccessHandler successHandler,
                                   QVSDKFailureHandler failureHandler) {
    // Changes only the frame rate; no other stream setting is sent.
    log.info("Change stream for video with id:" + videoID + " with fps: " + std::to_string(fps));
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionRequestStreamParamFPS),
                                                      std::to_string(fps)}}),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::changeStream(const std::string& videoID, const Size& size, const Rect& sourceRect,
                                   QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    log.info("Change stream for video with id:" + videoID + " with width: " + floatingText(size.width) +
             " and height " + floatingText(size.height) + " and source rectangle :" + rectText(sourceRect) + " ");
    // The server takes right and bottom edges, not a size. For example, origin (10, 20) and size
    // (100.4, 50) give a right edge of 110.4, sent as 110, and a bottom edge of 70. Left and top
    // are sent unrounded.
    const double right = sourceRect.origin.x + sourceRect.size.width;
    const double bottom = sourceRect.origin.y + sourceRect.size.height;
    sendDataCommand(
        QVSDKConnectionRequestNameChangeStream,
        changeStreamParameters(
            videoID,
            {
                {std::string(QVSDKConnectionRequestStreamParamDestWidth), floatingText(size.width)},
                {std::string(QVSDKConnectionRequestStreamParamDestHeight), floatingText(size.height)},
                {std::string(QVSDKConnectionRequestStreamParamSrcLeft), floatingText(sourceRect.origin.x)},
                {std::string(QVSDKConnectionRequestStreamParamSrcTop), floatingText(sourceRect.origin.y)},
                {std::string(QVSDKConnectionRequestStreamParamSrcRight),
                 std::to_string(roundedHalfAwayFromZero(right))},
                {std::string(QVSDKConnectionRequestStreamParamSrcBottom),
                 std::to_string(roundedHalfAwayFromZero(bottom))},
            }),
        std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::changeStreamPlaySpeed(const std::string& videoID, float playSpeed,
                                            QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    // The speed is formatted once at float precision, so the log shows the same text the server
    // receives.
    const std::string speed = floatingText32(playSpeed);
    log.info("Change stream for video with id:" + videoID + " with playspeed: " + speed);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamSpeed), speed}}),
                    std::move(successHandler), std::move(failureHandler));
}

namespace {

// Every seek, stepping ones included, is a change-stream command that differs only in its seek
// type.
Parameters seekParameters(const std::string& videoID, std::string_view seekType) {
    return changeStreamParameters(videoID,
                                  {{std::string(QVSDKConnectionChangeStreamParamSeekType), std::string(seekType)}});
}

}  // namespace

void QVSDKConnection::previousSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                       QVSDKFailureHandler failureHandler) {
    log.info("Previous sequence for video with id:" + videoID);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    seekParameters(videoID, QVSDKConnectionChangeStreamParamSeekTypePrevSeq),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::nextSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                   QVSDKFailureHandler failureHandler) {
    log.info("Next sequence for video with id:" + videoID);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    seekParameters(videoID, QVSDKConnectionChangeStreamParamSeekTypeNextSeq),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::previousFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                    QVSDKFailureHandler failureHandler) {
    log.info("Previous frame for video with id:" + videoID);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    seekParameters(videoID, QVSDKConnectionChangeStreamParamSeekTypePrevFrame),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::nextFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                QVSDKFailureHandler failureHandler) {
    log.info("Next frame for video with id:" + videoID);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    seekParameters(videoID, QVSDKConnectionChangeStreamParamSeekTypeNextFrame),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::seekToTimestamp(const std::string& videoID, std::int64_t timestamp, const std::string& seekType,
                                      QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    const std::string time = std::to_string(timestamp);
    log.info("Seek to timestamp: " + time + " for video with id:" + videoID + " for seek type " + seekType);
    // The caller's seek type is sent unchanged, and the timestamp goes with it as whole-number
    // text.
    Parameters parameters = seekParameters(videoID, seekType);
    parameters.emplace(std::string(QVSDKConnectionChangeStreamParamTime), time);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream, std::move(parameters), std::move(successHandler),
                    std::move(failureHandler));
}

void QVSDKConnection::seekToTime(const std::string& videoID, std::chrono::system_clock::time_point time,
                                 const std::string& seekType, QVSDKSuccessHandler successHandler,
                                 QVSDKFailureHandler failureHandler) {
    log.info("Seek to time: " + dateText(time) + " for video with id:" + videoID + " for seek type " + seekType);
    // The time becomes milliseconds since 1970 with halves to even; for example, 1,234.5 ms after
    // the epoch is sent as 1234.
    seekToTimestamp(videoID, millisecondsSince1970(time), std::string(QVSDKConnectionChangeStreamParamTime),
                    std::move(successHandler), std::move(failureHandler));
}

// ---- Pan-tilt-zoom

void QVSDKConnection::moveCamera(const std::string& videoID, QVSDKPTZMotion ptzMotion,
                                 QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    // A motion without a wire word is rejected before anything is sent. The message shows the raw
    // integer value of the enumerator.
    if (wireWord(ptzMotion).empty()) {
        if (failureHandler) {
            failureHandler(videoCommandError(QVSDKVideoCommandError::unknownPTZMotion,
                                             "The PTZ motion " + std::to_string(static_cast<int>(ptzMotion)) +
                                                 " is none of the seven moves"));
        }
        return;
    }
    log.info("Move camera for video with id:" + videoID + " with ptz motion: " + std::string(description(ptzMotion)));
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamPtzMove),
                                                      std::string(wireWord(ptzMotion))}}),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::moveCamera(const std::string& videoID, const std::shared_ptr<QVSDKCameraPTZPreset>& ptzPreset,
                                 QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    // Only a null preset or an absent name is refused. A present but empty name is sent as it
    // stands, and the identifier is never looked at.
    if (!ptzPreset || !ptzPreset->displayName()) {
        if (failureHandler) {
            failureHandler(videoCommandError(QVSDKVideoCommandError::missingPresetName,
                                             "The preset has no display name to move to"));
        }
        return;
    }
    // The reference stays valid because the caller's shared pointer keeps the preset alive for the
    // whole call.
    const std::string& name = *ptzPreset->displayName();
    log.info("Move camera for video with id:" + videoID + " with ptz preset: " + name);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamPtzPreset), name}}),
                    std::move(successHandler), std::move(failureHandler));
}

}  // namespace qvsdk
