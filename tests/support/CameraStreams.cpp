/*
 * Serves the simulated cameras' video on demand. `open` reads a stream's size, mode, rate and
 * start time from its request parameters into a `Stream` kept under its upper-cased video ID, and
 * `close` drops it. `handle` finds the stream through the ID in the request target and answers
 * with frames built by `frame`. A pull stream gets one framed JPEG per request, paced by
 * `nextDue`; a push stream gets one streamed reply whose pieces draw each frame only when its turn
 * comes. `mutex_` guards the map, so `open`, `close` and `handle` may run on different threads.
 */
#include "support/CameraStreams.h"

#include "support/CameraPictures.h"
#include "support/PathRouter.h"
#include "support/VideoFrameBuilder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstdlib>

namespace qvsdk::test {

namespace {

constexpr const char* kAnswerHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

std::string uppercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Returns the first parameter named `name`, so an absent parameter and an empty one both give "".
std::string parameter(const StreamInfo& stream, const std::string& name) {
    for (const auto& [key, value] : stream.parameters) {
        if (key == name) {
            return value;
        }
    }
    return "";
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// The requested picture dimension `name` in whole pixels, from 1 to `largest`; none when the
/// request names none or it is not a positive number.
std::optional<std::size_t> dimension(const StreamInfo& stream, const std::string& name, std::size_t largest) {
    const std::string text = parameter(stream, name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text would parse as 0 with `end` already at the terminator, hence the explicit check.
    // Trailing characters such as "320px" and anything below 1, NaN included, give none.
    if (text.empty() || *end != '\0' || !(value >= 1)) {
        return std::nullopt;
    }
    // Rounds, then caps at `largest`: "319.6" gives 320, and "5000" against 3840 gives 3840.
    return static_cast<std::size_t>(std::min(std::round(value), static_cast<double>(largest)));
}

}  // namespace

CameraStreams::CameraStreams(std::size_t maxWidth, std::size_t maxHeight)
    : maxWidth_(std::max<std::size_t>(maxWidth, 1)), maxHeight_(std::max<std::size_t>(maxHeight, 1)) {}

void CameraStreams::open(const StreamInfo& info, std::size_t cameraIndex, const std::string& cameraName) {
    Stream stream;
    stream.cameraIndex = cameraIndex;
    stream.cameraName = cameraName;
    const auto width = dimension(info, "DestWidth", maxWidth_);
    const auto height = dimension(info, "DestHeight", maxHeight_);
    // Only a request naming both dimensions changes the size; one alone leaves the default
    // `kWidth` x `kHeight`.
    if (width && height) {
        stream.width = *width;
        stream.height = *height;
    }
    stream.pull = parameter(info, "MethodType") == "Pull";
    // A missing or non-numeric rate reads as 0 and becomes 1; "60" becomes 30.
    stream.fps = std::clamp(std::atoi(parameter(info, "Fps").c_str()), 1, 30);
    const std::string time = parameter(info, "Time");
    stream.startMs = time.empty() ? nowMs() : std::strtoll(time.c_str(), nullptr, 10);
    std::lock_guard lock(mutex_);
    // Reopening an ID replaces its stream, with its frame counter and pacing reset. Upper-casing
    // makes IDs that differ only in case share one entry.
    streams_[uppercased(info.videoId)] = stream;
}

void CameraStreams::close(const std::string& videoId) {
    std::lock_guard lock(mutex_);
    streams_.erase(uppercased(videoId));
}

std::size_t CameraStreams::openStreams() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

std::string CameraStreams::frame(const std::string& videoId, const Stream& stream, std::uint32_t frameNumber) {
    // Time stamps advance in whole milliseconds from `startMs`: at 10 fps frame 17 is `startMs` +
    // 1700, and at 3 fps frame 1 is `startMs` + 333.
    const auto timestampMs = static_cast<std::uint64_t>(stream.startMs + frameNumber * 1000 / stream.fps);
    const CameraPictures::Frame shown{stream.cameraIndex, stream.cameraName, timestampMs, frameNumber};
    const auto bytes = VideoFrameBuilder()
                           .videoID(videoId)
                           .timestampMs(timestampMs)
                           .frameNumber(frameNumber)
                           .payload(CameraPictures::jpeg(shown, stream.width, stream.height))
                           .build();
    return std::string(bytes.begin(), bytes.end());
}

ScriptedReply CameraStreams::handle(const RecordedRequest& request) {
    const auto videoId = PathRouter::videoIdOfTarget(request.target);
    std::lock_guard lock(mutex_);
    // A target outside the video paths yields no ID and falls to the 404 below, as does an ID with
    // no open stream.
    const auto found = videoId ? streams_.find(uppercased(*videoId)) : streams_.end();
    if (found == streams_.end()) {
        return ScriptedReply::rawBytes("HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nUnknown video");
    }
    Stream& stream = found->second;
    // The interval is in integer milliseconds, so 30 fps paces at 33 ms.
    const auto interval = std::chrono::milliseconds(1000 / stream.fps);
    if (stream.pull) {
        const auto now = std::chrono::steady_clock::now();
        // An early request waits for `nextDue`; a late one is answered at once and the schedule
        // restarts from now. At 10 fps, requests at 0 ms and 30 ms are answered at 0 ms and 100
        // ms, leaving `nextDue` at 200 ms.
        const auto due = std::max(now, stream.nextDue);
        stream.nextDue = due + interval;
        auto reply = ScriptedReply::rawBytes(kAnswerHeader + frame(found->first, stream, stream.nextFrame++));
        reply.delay = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        return reply;
    }
    std::vector<ScriptedReply::Piece> pieces;
    // At the default 60 seconds and 10 fps this gives 600 frames.
    const auto count = static_cast<std::uint32_t>(kPushDuration.count() * stream.fps);
    // The header goes out first with no delay and no producer; each frame follows as its own
    // piece.
    pieces.push_back({kAnswerHeader, std::chrono::milliseconds(0), nullptr});
    for (std::uint32_t number = 0; number < count; ++number) {
        pieces.push_back({"", number == 0 ? std::chrono::milliseconds(0) : interval,
                          [videoId = found->first, stream, number] { return frame(videoId, stream, number); }});
    }
    return ScriptedReply::streamed(std::move(pieces));
}

}  // namespace qvsdk::test
