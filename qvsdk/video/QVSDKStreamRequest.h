#pragma once

#include "qvsdk/platform/Size.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qvsdk {

/// What a stream request asks the server for ("RequestStream"). Fill in what differs from the
/// defaults with designated initialisers, in the order of the fields, as `examples/minimal/video.cpp`
/// does: `{.cameraID = cameraID, .size = {320, 240}, .fps = 10}`.
///
/// A live or playback request sends every field but the handlers; an upload request (signal upload)
/// sends only the signal, and every other field is left unused.
struct QVSDKStreamRequest {
    /// The camera to show, as the server names it in its list of views and cameras. Unused for an
    /// upload.
    std::string cameraID{};
    /// The size of the pictures wanted, in pixels ("DestWidth" and "DestHeight", each rounded to the
    /// nearest integer, halves away from zero). The camera's own size comes back as the receiving
    /// connection's `sourceSize()`; each frame's picture carries its own size.
    Size size{640, 480};
    /// How the frames travel: push (one request, the server then sends frames until the stream is
    /// closed) or pull (the video connection asks for each frame). Sent as "Pull" for pull and as "Push"
    /// for any other value.
    QVSDKVideoConnectionMethod method = QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush;
    /// The kind of stream: live, a playback of recorded video from `time`, or an upload of the device's
    /// own pictures (which makes a `QVSDKUpstreamVideoConnection`). Any value other than live and
    /// upload is sent as "Playback".
    QVSDKVideoConnectionSignal signal = QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalLive;
    /// The frames per second wanted ("Fps"); the server may send fewer. `changeStream` changes it
    /// while the stream runs.
    std::int64_t fps = 10;
    /// The compression of the JPEG pictures the server sends ("ComprLevel"), passed on unchanged; the
    /// server decides what each number means.
    std::int64_t compressionLevel = 70;
    /// Tells the server that the user, not the application, chose a smaller size than the camera's
    /// ("UserInitiatedDownsampling": "Yes" or "No").
    bool userInitiatedDownsampling = false;
    /// Asks for key frames only ("KeyFramesOnly": "Yes" or "No"): fewer frames, for instance for a
    /// small preview.
    bool keyFramesOnly = false;
    /// Tells the server that the application scales the pictures itself, so they need not arrive at
    /// exactly `size` ("ResizeAvailable": "Yes" or "No"). The library takes each picture at the size it
    /// arrives in.
    bool resizeSupported = true;
    /// Where a playback starts; none means now. Sent as milliseconds since 1970 ("Time") with every
    /// live or playback request.
    std::optional<std::chrono::system_clock::time_point> time = std::nullopt;
    /// Asks for a transcoded stream ("StreamType": "Transcoded") instead of a segmented one
    /// ("Segmented", the default): a stream is one or the other. The video connection follows the
    /// server's reply, which makes it segmented only when its "StreamType" is exactly "Segmented": on a
    /// transcoded stream every frame reaches `videoConnectionReceivedFrame`; on a segmented one, frames
    /// without a payload reach `videoConnectionReceivedHeadersForFrame` instead. Either kind hands over
    /// frames; no playlist is read.
    bool usesTranscoding = false;
};

}  // namespace qvsdk
