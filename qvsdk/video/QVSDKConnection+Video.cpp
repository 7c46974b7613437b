// The video-stream commands of the control connection: steering and pan-tilt-zoom moves.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/NumberText.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/video/QVSDKCameraPTZPreset.h"
#include "qvsdk/video/QVSDKVideoCommandError.h"

#include <charconv>
#include <ctime>

namespace qvsdk {

namespace {

using Parameters = QVSDKRequest::Parameters;

/// Milliseconds since 1970 of `time`, rounded to the nearest integer with halves to the even one.
std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point time) {
    constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Floor division, so that the remainder is in [0, 1 ms) also before 1970.
    std::int64_t milliseconds = nanoseconds / nanosecondsPerMillisecond;
    std::int64_t remainder = nanoseconds % nanosecondsPerMillisecond;
    if (remainder < 0) {
        milliseconds -= 1;
        remainder += nanosecondsPerMillisecond;
    }
    const std::int64_t half = nanosecondsPerMillisecond / 2;
    if (remainder > half || (remainder == half && milliseconds % 2 != 0)) {
        milliseconds += 1;
    }
    return milliseconds;
}

/// A point in time as log lines show it: "yyyy-MM-dd HH:mm:ss +0000" in UTC.
std::string dateText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts)) {
        return "(invalid date)";
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(text, length);
}

/// The shortest text that reads back as `value`.
std::string shortestText(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

/// A rectangle as log lines show it: "{{x, y}, {width, height}}".
std::string rectText(const Rect& rect) {
    return "{{" + shortestText(rect.origin.x) + ", " + shortestText(rect.origin.y) + "}, {" +
           shortestText(rect.size.width) + ", " + shortestText(rect.size.height) + "}}";
}

Parameters changeStreamParameters(const std::string& videoID, Parameters own) {
    own.emplace(std::string(QVSDKConnectionChangeStreamParamVideoID), videoID);
    return own;
}

}  // namespace

// ---- Steering

void QVSDKConnection::changeStream(const std::string& videoID, std::int64_t fps, QVSDKSuccessHandler successHandler,
                                   QVSDKFailureHandler failureHandler) {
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
    const std::string speed = floatingText32(playSpeed);
    log.info("Change stream for video with id:" + videoID + " with playspeed: " + speed);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamSpeed), speed}}),
                    std::move(successHandler), std::move(failureHandler));
}

namespace {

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
    Parameters parameters = seekParameters(videoID, seekType);
    parameters.emplace(std::string(QVSDKConnectionChangeStreamParamTime), time);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream, std::move(parameters), std::move(successHandler),
                    std::move(failureHandler));
}

void QVSDKConnection::seekToTime(const std::string& videoID, std::chrono::system_clock::time_point time,
                                 const std::string& seekType, QVSDKSuccessHandler successHandler,
                                 QVSDKFailureHandler failureHandler) {
    log.info("Seek to time: " + dateText(time) + " for video with id:" + videoID + " for seek type " + seekType);
    seekToTimestamp(videoID, millisecondsSince1970(time), std::string(QVSDKConnectionChangeStreamParamTime),
                    std::move(successHandler), std::move(failureHandler));
}

// ---- Pan-tilt-zoom

void QVSDKConnection::moveCamera(const std::string& videoID, QVSDKPTZMotion ptzMotion,
                                 QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    log.info("Move camera for video with id:" + videoID + " with ptz motion: " + std::string(description(ptzMotion)));
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamPtzMove),
                                                      std::string(wireWord(ptzMotion))}}),
                    std::move(successHandler), std::move(failureHandler));
}

void QVSDKConnection::moveCamera(const std::string& videoID, const std::shared_ptr<QVSDKCameraPTZPreset>& ptzPreset,
                                 QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    if (!ptzPreset || !ptzPreset->displayName()) {
        if (failureHandler) {
            failureHandler(QVSDKError(std::string(QVSDKVideoCommandErrorDomain),
                                      static_cast<std::int64_t>(QVSDKVideoCommandError::missingPresetName),
                                      "The preset has no display name to move to"));
        }
        return;
    }
    const std::string& name = *ptzPreset->displayName();
    log.info("Move camera for video with id:" + videoID + " with ptz preset: " + name);
    sendDataCommand(QVSDKConnectionRequestNameChangeStream,
                    changeStreamParameters(videoID, {{std::string(QVSDKConnectionChangeStreamParamPtzPreset), name}}),
                    std::move(successHandler), std::move(failureHandler));
}

}  // namespace qvsdk
