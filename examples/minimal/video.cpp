// Logs in through the façade, receives a few seconds of a camera's live video, saves one frame as a
// JPEG file, closes the stream and disconnects:
//
//     video URL USER PASSWORD PICTURE.jpg [SECONDS]
//
// e.g. video https://vms.example.org:8081/QuorvelMobile/Communication operator secret camera.jpg
#include "trust.h"

#include <qvsdk/api/QVMobileSDK.h>
#include <qvsdk/logging/QVSDKLogger.h>
#include <qvsdk/platform/Console.h>
#include <qvsdk/platform/Image.h>
#include <qvsdk/platform/RunLoop.h>
#include <qvsdk/platform/URL.h>
#include <qvsdk/transport/Models/QVSDKServerInfo.h>
#include <qvsdk/transport/QVSDKResponse.h>
#include <qvsdk/video/QVSDKDownstreamVideoConnection.h>
#include <qvsdk/video/QVSDKVideoConnectionDelegate.h>
#include <qvsdk/video/QVSDKVideoConnectionFrame.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using namespace qvsdk;
using namespace std::chrono_literals;

// Receives the stream's events on the main loop: counts the frames and keeps the last picture.
class FrameCounter : public QVSDKVideoConnectionDelegate {
public:
    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        ++frames;
        if (frame->image()) {
            last = frame->image();  // decoded from the frame's JPEG payload: RGBA pixels
        }
    }
    void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                        const QVSDKError& error) override {
        failure = error;
    }

    int frames = 0;
    std::shared_ptr<Image> last;
    std::optional<QVSDKError> failure;
};

// Runs the main loop, where every handler and callback of the library runs, until `done` holds;
// false when a minute passes first.
template <typename Condition>
bool await(Condition done) {
    return RunLoop::main().runUntil(done, 60s);
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: video URL USER PASSWORD PICTURE.jpg [SECONDS]\n");
        return 2;
    }
    const auto url = URL::fromString(argv[1]);
    if (!url) {
        std::fprintf(stderr, "not a URL: %s\n", argv[1]);
        return 2;
    }
    const auto seconds = std::chrono::seconds(argc == 6 ? std::atoi(argv[5]) : 3);
    qvsdk::log.setEnable(false);                // no library log lines on standard output,
    setConsoleSink([](const std::string&) {});  // nor the video connections' lines on standard error

    // The server: host, port and whether it speaks TLS (commands over HTTPS, video over TLS).
    auto server = QVSDKServerInfo::create(url->host(), url->effectivePort());
    server->setIsSecureConnection(url->isSecure());

    // Connect and log in, asking the user whether to trust the server's certificate (trust.h).
    if (!logInAskingTrust([&](QVSDKSuccessHandler loggedIn, QVSDKFailureHandler failed) {
            QVMobileSDK::connectAndLoginForServerInfo(server, argv[2], argv[3], /*shouldSave=*/false,
                                                      std::move(loggedIn), std::move(failed));
        })) {
        return 1;
    }
    std::optional<QVSDKError> failure;
    const auto fail = [&](const QVSDKError& error) { failure = error; };

    // The first camera.
    std::string cameraID;
    bool listed = false;
    QVMobileSDK::getAllViewsAndCameras(
        [&](const std::shared_ptr<QVSDKResponse>& reply) {
            for (const auto& camera : reply->endpoints().value_or(QVSDKResponse::NodeList{})) {
                if (cameraID.empty() && camera.contains("Id") && camera["Id"].is_string()) {
                    cameraID = camera["Id"].get<std::string>();
                }
            }
            listed = true;
        },
        fail);
    await([&] { return listed || failure; });

    // Its live stream: 320x240 JPEG pictures pushed at up to 10 frames a second (the other fields of
    // the request keep their defaults, see QVSDKStreamRequest.h). The success handler gets the new
    // video connection, which the program opens once its delegate is set.
    std::shared_ptr<QVSDKDownstreamVideoConnection> video;
    auto counter = std::make_shared<FrameCounter>();
    if (!cameraID.empty()) {
        bool answered = false;
        QVMobileSDK::requestStream(
            {.cameraID = cameraID, .size = {320, 240}, .fps = 10},  // live, pushed: the defaults
            [&](const std::shared_ptr<QVSDKResponse>&, const std::shared_ptr<QVSDKVideoConnection>& connection) {
                answered = true;
                video = std::dynamic_pointer_cast<QVSDKDownstreamVideoConnection>(connection);
            },
            [&](const QVSDKError& error) {
                answered = true;
                failure = error;
            });
        await([&] { return answered; });
    }

    // Count the frames for a few seconds (and longer if none has come yet); a stream that breaks is
    // closed by the library, which `isOpened` then tells.
    if (video) {
        video->setDelegate(counter);
        video->open();
        RunLoop::main().runUntil([&] { return !video->isOpened() || counter->failure; }, seconds);
        await([&] { return counter->last || !video->isOpened() || counter->failure; });
        std::printf("camera %s: %d frames in about %lld s\n", cameraID.c_str(), counter->frames,
                    static_cast<long long>(seconds.count()));
    }

    // Save the last picture as a JPEG file.
    bool saved = false;
    if (counter->last) {
        const auto jpeg = counter->last->jpegData(0.9);
        std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                       static_cast<std::streamsize>(jpeg.size()));
        saved = std::ifstream(argv[4]).good();
        std::printf("saved a %zux%zu picture as %s\n", counter->last->width(), counter->last->height(), argv[4]);
    }

    // Close the stream: a push stream closes at once, without a command to the server (its handlers
    // are not called; a pull stream sends "CloseStream" and hears its answer). Then disconnect, and
    // run the loop until the server has answered.
    if (video) {
        QVMobileSDK::closeVideoConnection(video, nullptr, nullptr);
    }
    bool disconnected = false;
    QVMobileSDK::disconnect([&](const std::shared_ptr<QVSDKResponse>&) { disconnected = true; },
                            [&](const QVSDKError&) { disconnected = true; });
    await([&] { return disconnected; });

    const auto& error = counter->failure ? counter->failure : failure;
    if (error) {
        std::printf("failed: %s\n", error->debugDescription().c_str());
    }
    return saved && !error ? 0 : 1;
}
