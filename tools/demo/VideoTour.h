#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvsdk/video/QVSDKVideoConnection.h"

namespace qvsdk::tools {

class StreamWatcher;

/// The video part of the demo, through the façade on the shared connection (logged in): a live
/// stream of every camera with its progress, the last frame of each saved as JPEG and a contact
/// sheet of all, a steered stream, PTZ moves and a preset, a playback, and an upload of a few
/// frames with a location block.
class VideoTour {
public:
    struct Camera {
        std::string id;
        std::string name;
        bool ptz = false;
    };

    VideoTour(std::filesystem::path pictures, std::chrono::seconds perStream);
    ~VideoTour();

    void run(const std::vector<Camera>& cameras);

private:
    struct Stream {
        std::string label;
        std::shared_ptr<QVSDKVideoConnection> video;
        std::shared_ptr<StreamWatcher> watcher;
    };

    /// Requests a stream through the façade and waits for the video connection; a refusal ends the
    /// demo with an error naming `what`.
    std::shared_ptr<QVSDKVideoConnection> requestStream(const std::string& cameraID, QVSDKVideoConnectionSignal signal,
                                                        QVSDKVideoConnectionMethod method,
                                                        std::optional<std::chrono::system_clock::time_point> time,
                                                        const std::string& what);
    Stream open(const Camera& camera, QVSDKVideoConnectionSignal signal, QVSDKVideoConnectionMethod method,
                std::optional<std::chrono::system_clock::time_point> time = std::nullopt);
    /// Runs the main loop for `duration` showing frames and frames per second, and on past it until the
    /// first frame came; a stream that fails, or brings no frame within `kAnswerLimit`, ends the demo.
    void watch(const Stream& stream, std::chrono::milliseconds duration);
    void close(const std::shared_ptr<QVSDKVideoConnection>& video, const std::string& label);

    void liveStreams(const std::vector<Camera>& cameras);
    void steer(const Camera& camera);
    void moveCamera(const Camera& camera);
    void playback(const Camera& camera);
    void upload();

    std::filesystem::path pictures_;
    std::chrono::seconds perStream_;
};

}  // namespace qvsdk::tools
