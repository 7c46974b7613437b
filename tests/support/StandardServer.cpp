/*
 * Assembles the simulated mobile server from a session server, camera streams and an upload server
 * placed behind a path router on a `SimulatedServer`. The constructor registers the fixed users
 * and PIN, then installs stream hooks so that each stream the command side opens or closes reaches
 * the video or the upload side, and only then builds the HTTP layer. `start`, `stop` and
 * `commandURL` pass straight through to that layer, and the destructor stops it.
 */
#include "support/StandardServer.h"

#include "support/PathRouter.h"

#include "qvsdk/transport/QVSDKConstants.h"

#include <algorithm>

namespace qvsdk::test {

const std::vector<StandardServer::User>& StandardServer::users() {
    static const std::vector<User> standard = {
        {"operator", "operator-password", SessionServer::LogInOutcome::accepted, "logs in at once"},
        {"pin-operator", "pin-operator-password", SessionServer::LogInOutcome::secondStepRequired,
         "logs in with the second-step PIN"},
        {"viewer", "viewer-password", SessionServer::LogInOutcome::insufficientRights,
         "is refused for insufficient rights"},
    };
    return standard;
}

const std::string& StandardServer::pin() {
    static const std::string standard = "4711";
    return standard;
}

namespace {

struct Camera {
    std::string id;
    std::string name;
};

/// The cameras of the fixtures in the order they are listed, folders opened.
void collectCameras(const std::vector<FixtureElement>& items, std::vector<Camera>& cameras) {
    // Walks depth first, so cameras come out in listing order. An item marked as a folder is not
    // itself collected, but its children still are.
    for (const auto& item : items) {
        if (item.attribute("Type") == "Endpoint" && item.attribute("Folder") != "Yes") {
            // A missing Id or Name is stored as an empty string.
            cameras.push_back({item.attribute("Id").value_or(""), item.attribute("Name").value_or("")});
        }
        collectCameras(item.items, cameras);
    }
}

}  // namespace

StandardServer::StandardServer(Options options)
    : session_(std::make_shared<SessionServer>()),
      video_(std::make_shared<CameraStreams>(options.largestPictureWidth, options.largestPictureHeight)),
      uploads_(std::make_shared<UploadServer>()) {
    for (const auto& user : users()) {
        session_->addUser(user.name, user.password, user.outcome);
    }
    session_->setPin(pin());

    // The video and upload sides serve the streams the command side opens; each camera keeps its
    // own pictures.
    std::vector<Camera> cameras;
    collectCameras(session_->fixtures().viewsAndCameras, cameras);
    StreamHooks hooks;
    // The hooks hold weak pointers, so the session side does not keep the video or upload side
    // alive. If a side is already gone, the hook does nothing for it. The camera list is copied
    // into the hook.
    hooks.opened = [video = std::weak_ptr(video_), uploads = std::weak_ptr(uploads_),
                    cameras](const StreamInfo& stream) {
        if (stream.upload) {
            if (const auto side = uploads.lock()) {
                side->addStream(stream.videoId);
            }
            return;
        }
        // An unknown camera id leaves `position` at the end. With three cameras, the index passed
        // is then 3 and the name falls back to the stream's camera id, or "" when it has none.
        const auto position = std::find_if(cameras.begin(), cameras.end(),
                                           [&](const Camera& camera) { return camera.id == stream.cameraId; });
        if (const auto side = video.lock()) {
            side->open(stream, static_cast<std::size_t>(position - cameras.begin()),
                       position != cameras.end() ? position->name : stream.cameraId.value_or(""));
        }
    };
    // The hook gets only a video id and cannot tell which side opened that stream, so it tells
    // both sides.
    hooks.closed = [video = std::weak_ptr(video_), uploads = std::weak_ptr(uploads_)](const std::string& videoId) {
        if (const auto side = video.lock()) {
            side->close(videoId);
        }
        if (const auto side = uploads.lock()) {
            side->removeStream(videoId);
        }
    };
    session_->setStreamHooks(std::move(hooks));
    auto router = std::make_shared<PathRouter>(session_);
    router->setVideoHandler(video_);
    router->setUploadHandler(uploads_);

    // Only a secure server gets a certificate. Without a given one, a fresh certificate is made
    // that also names `address`.
    if (options.secure) {
        certificate_ = options.certificate ? options.certificate : TestCertificate::generate(options.address);
    }
    SimulatedServer::Options serverOptions;
    serverOptions.secure = options.secure;
    serverOptions.certificate = certificate_;
    serverOptions.address = options.address;
    serverOptions.port = options.port;
    // Recording is off because this server may run for long and would otherwise keep every
    // request.
    serverOptions.recordRequests = false;
    http_ = std::make_unique<SimulatedServer>(serverOptions);
    http_->setHandler(router);
}

// Stopping in the body ends the serving thread while the session, video and upload handlers it
// calls into are still alive.
StandardServer::~StandardServer() { stop(); }

void StandardServer::start() { http_->start(); }

void StandardServer::stop() { http_->stop(); }

std::string StandardServer::commandURL() const { return http_->url(QVSDKTallowmereQuorvelEndPoint); }

}  // namespace qvsdk::test
