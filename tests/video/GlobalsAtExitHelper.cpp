// A program that keeps the library's objects in variables of its own that are destroyed when the
// process ends, after the library's process-wide objects, run by GlobalsAtExitTest:
//
//     GlobalsAtExitHelper URL return|exit|loop-exit|frame-exit own|shared
//
// It logs in as "operator" at the command URL (trusting the server's certificate when asked), opens
// a camera's live stream and an upload stream and, once frames arrive and a frame was uploaded, ends
// with the stream still receiving, the upload's connection kept open and the connection's keep-alive
// running: by returning from main, by calling exit from main, by calling exit from a task of the main
// loop ("loop-exit"), or by calling exit from the stream's frame callback, which the main loop runs
// ("frame-exit"). The control connection is a new one ("own")
// or the façade's shared one ("shared"); either way namespace-scope variables, made before anything
// of the library, hold it and the streams. It prints "frames" before it ends.

#include "qvsdk/api/QVMobileSDK.h"
#include "qvsdk/connection/QVMobileSDKConnectionDelegate.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionDelegate.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace qvsdk;
using namespace std::chrono_literals;

class FrameCounter : public QVSDKVideoConnectionDelegate {
public:
    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>&) override {
        ++frames;
        if (exitOnFrame) {
            if (!RunLoop::main().isCurrent()) {
                std::fprintf(stderr, "the frame callback ran off the main loop\n");
                std::_Exit(4);
            }
            std::exit(0);
        }
    }
    int frames = 0;
    bool exitOnFrame = false;
};

class UploadWatch : public QVSDKUpstreamVideoConnectionDelegate {
public:
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>&, float, std::size_t,
                                 std::size_t) override {
        ++uploaded;
    }
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>&, const QVSDKError&) override {
        failed = true;
    }
    std::atomic<int> uploaded{0};
    std::atomic<bool> failed{false};
};

class TrustWatch : public QVMobileSDKConnectionDelegate {
public:
    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo&) override { challenged = true; }
    bool challenged = false;
};

// Made before the library's process-wide objects, destroyed after them.
std::shared_ptr<QVSDKConnection> heldControl;
std::shared_ptr<QVSDKDownstreamVideoConnection> heldStream;
std::shared_ptr<FrameCounter> heldCounter;
std::shared_ptr<QVSDKUpstreamVideoConnection> heldUpload;
std::shared_ptr<UploadWatch> heldUploadWatch;
std::shared_ptr<TrustWatch> heldTrust;

int fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: GlobalsAtExitHelper URL return|exit|loop-exit|frame-exit own|shared\n");
        return 2;
    }
    const std::string ending = argv[2];
    qvsdk::log.setEnable(false);
    setConsoleSink([](const std::string&) {});

    heldControl = std::string(argv[3]) == "shared" ? QVSDKConnection::sharedConnection() : QVSDKConnection::create();
    heldTrust = std::make_shared<TrustWatch>();
    heldControl->addDelegate(heldTrust);
    heldControl->setupWithURLString(argv[1]);
    heldControl->setupWithUsername("operator", "operator-password", false);
    bool loggedIn = false;
    bool failed = false;
    // Over HTTPS the first Connect stops at the certificate, which is then approved.
    for (int attempt = 0; attempt < 2 && !loggedIn && !failed; ++attempt) {
        heldTrust->challenged = false;
        heldControl->connect(
            [&](const auto&) {
                heldControl->login([&](const auto&) { loggedIn = true; }, [&](const auto&) { failed = true; });
            },
            [&](const auto&) { failed = true; });
        RunLoop::main().runUntil([&] { return loggedIn || failed || heldTrust->challenged; }, 60s);
        if (heldTrust->challenged) {
            heldControl->setAuthenticationComplete(true);
            // The Connect stopped at the certificate stays pending until it is cancelled; it holds
            // the connection.
            heldControl->stopAllSessions();
        }
    }
    if (!loggedIn || !heldControl->liveMessageTimer() || !heldControl->liveMessageTimer()->isValid()) {
        return fail("not logged in with the keep-alive running");
    }

    bool answered = false;
    heldControl->requestStream(
        {.cameraID = "camera-1", .size = {160, 120}, .fps = 25},
        [&](const auto&, const std::shared_ptr<QVSDKVideoConnection>& connection) {
            heldStream = std::dynamic_pointer_cast<QVSDKDownstreamVideoConnection>(connection);
            answered = true;
        },
        [&](const auto&) { answered = true; });
    RunLoop::main().runUntil([&] { return answered; }, 60s);
    if (!heldStream) {
        return fail("no stream");
    }
    heldCounter = std::make_shared<FrameCounter>();
    heldStream->setDelegate(heldCounter);
    heldStream->open();
    if (!RunLoop::main().runUntil([&] { return heldCounter->frames >= 2; }, 60s)) {
        return fail("no frames");
    }

    answered = false;
    heldControl->requestStream(
        {.signal = QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalUpload},
        [&](const auto&, const std::shared_ptr<QVSDKVideoConnection>& connection) {
            heldUpload = std::dynamic_pointer_cast<QVSDKUpstreamVideoConnection>(connection);
            answered = true;
        },
        [&](const auto&) { answered = true; });
    RunLoop::main().runUntil([&] { return answered; }, 60s);
    if (!heldUpload) {
        return fail("no upload stream");
    }
    heldUploadWatch = std::make_shared<UploadWatch>();
    heldUpload->setUpstreamEventsDelegate(heldUploadWatch);
    heldUpload->uploadFromBuffer(*PixelBuffer::create(64, 48));
    if (!RunLoop::main().runUntil(
            [&] { return (heldUploadWatch->uploaded > 0 && heldUpload->readyForModeData()) || heldUploadWatch->failed; },
            60s) ||
        heldUploadWatch->failed) {
        return fail("no frame uploaded");
    }
    std::printf("frames\n");
    std::fflush(stdout);
    if (ending == "exit") {
        std::exit(0);
    }
    if (ending == "loop-exit") {
        RunLoop::main().post([] { std::exit(0); });
        RunLoop::main().run();
        return fail("the main loop returned");
    }
    if (ending == "frame-exit") {
        heldCounter->exitOnFrame = true;
        // Ends by the next frame's callback; a stream that stopped receiving leaves the loop to the
        // limit, and the helper fails.
        RunLoop::main().runUntil([] { return false; }, 60s);
        return fail("no frame after the upload");
    }
    return 0;
}
