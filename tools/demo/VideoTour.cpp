/*
 * Walks the demo through the SDK's video commands for a list of cameras: live push streams of each
 * camera, frame-rate and size changes, PTZ moves, pull playback, and an upload from a generated
 * device camera. Each step opens a stream through `requestStream`, which blocks on the main loop
 * until the server answers. The step then attaches a watcher delegate, lets the loop run in
 * `watch` while frames arrive, and closes the stream. Watchers are plain state: the delegate
 * callbacks set it and the waiting loops poll it. `run` fixes the order of the steps.
 */
#include "VideoTour.h"

#include "ContactSheet.h"
#include "DemoSupport.h"

#include "qvsdk/api/QVMobileSDK.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/LocationFix.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/video/QVSDKCameraPTZPreset.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKLocationData.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionDelegate.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"
#include "support/CameraPictures.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace qvsdk::tools {

namespace {

using Clock = std::chrono::steady_clock;
using Method = QVSDKVideoConnectionMethod;
using Signal = QVSDKVideoConnectionSignal;

/// What the demo asks of every stream.
constexpr std::int64_t kFps = 10;
constexpr std::int64_t kCompressionLevel = 70;
// Every receiving stream is requested at 640 x 480. `steer`'s centred crop is computed from this
// size.
constexpr Size kStreamSize{640, 480};
/// Frames uploaded from the "device camera".
constexpr int kUploadFrames = 5;

/// Counts uploads. The success callback runs on the upload's own thread, the failure on the main loop.
class UploadWatcher : public QVSDKUpstreamVideoConnectionDelegate {
public:
    // These three are atomic because the success callback writes them on the upload thread while
    // the main loop reads them.
    std::atomic<int> uploaded{0};
    std::atomic<std::size_t> fps{0};
    std::atomic<std::size_t> bytes{0};
    std::optional<std::string> failure;  // main loop only

    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/,
                                 float /*compression*/, std::size_t size, std::size_t framesPerSecond) override {
        // Sums the encoded sizes of all uploads; `upload` prints the total divided by 1024.
        bytes += size;
        fps = framesPerSecond;
        // Incremented after `bytes`, so once the main loop sees the final count, the byte total
        // already includes every frame.
        ++uploaded;
    }
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& /*connection*/,
                                 const QVSDKError& error) override {
        failure = describe(error);
    }
};

}  // namespace

/// Counts a stream's frames and keeps its last picture. Runs on the main loop.
class StreamWatcher : public QVSDKVideoConnectionDelegate {
public:
    std::size_t frames = 0;
    // Replaced only by frames that carry an image, so a frame without a picture keeps the earlier
    // one.
    std::shared_ptr<Image> lastImage;
    std::optional<std::string> failure;
    // Set when the server ends the stream, which makes `watch` stop early.
    bool ended = false;

    void videoConnectionReceivedFrame(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                      const std::shared_ptr<QVSDKVideoConnectionFrame>& frame) override {
        ++frames;
        if (frame && frame->image()) {
            lastImage = frame->image();
        }
    }
    void videoConnectionFailedWithError(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/,
                                        const QVSDKError& error) override {
        failure = describe(error);
    }
    void videoConnectionFinished(const std::shared_ptr<QVSDKDownstreamVideoConnection>& /*connection*/) override {
        ended = true;
    }
};

namespace {


std::string progress(const std::string& label, const StreamWatcher& watcher, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::ostringstream line;
    // The label is left-aligned in 28 columns and the count right-aligned in 5, so each `\r`
    // redraw overwrites the line in the same layout.
    line << "  " << std::left << std::setw(28) << label << std::right << std::setw(5) << watcher.frames
         << " frames  " << std::fixed << std::setprecision(1)
         << (seconds > 0 ? static_cast<double>(watcher.frames) / seconds : 0.0) << " fps";
    return line.str();
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers both a file that could not be opened and a write that failed.
    if (!out) {
        throw DemoError("cannot write " + path.string());
    }
}

}  // namespace

VideoTour::VideoTour(std::filesystem::path pictures, std::chrono::seconds perStream)
    : pictures_(std::move(pictures)), perStream_(perStream) {}

VideoTour::~VideoTour() = default;

void VideoTour::run(const std::vector<Camera>& cameras) {
    if (cameras.empty()) {
        std::cout << "\nNo camera to show.\n";
        return;
    }
    // Runs before any picture is written. A directory that already exists is not an error.
    std::filesystem::create_directories(pictures_);
    liveStreams(cameras);
    steer(cameras.front());
    // Moves go to the first camera flagged `ptz`; steering and playback always use the first
    // camera.
    const auto ptz = std::find_if(cameras.begin(), cameras.end(), [](const Camera& c) { return c.ptz; });
    if (ptz != cameras.end()) {
        moveCamera(*ptz);
    } else {
        std::cout << "\nNo PTZ camera to move.\n";
    }
    playback(cameras.front());
    upload();
}

std::shared_ptr<QVSDKVideoConnection> VideoTour::requestStream(
    const std::string& cameraID, Signal signal, Method method, std::optional<std::chrono::system_clock::time_point> time,
    const std::string& what) {
    // Like `Reply`, but it keeps the connection object that the stream handler delivers.
    struct Opened {
        bool done = false;
        std::shared_ptr<QVSDKVideoConnection> video;
        std::optional<QVSDKError> error;
    };
    auto opened = std::make_shared<Opened>();
    // Both handlers hold `opened` weakly, as `succeeded` and `failed` do, and mark it done so the
    // wait below can end.
    QVMobileSDK::requestStream(
        {.cameraID = cameraID,
         .size = kStreamSize,
         .method = method,
         .signal = signal,
         .fps = kFps,
         .compressionLevel = kCompressionLevel,
         .time = time},
        [weak = std::weak_ptr(opened)](const std::shared_ptr<QVSDKResponse>& /*response*/,
                                       const std::shared_ptr<QVSDKVideoConnection>& video) {
            if (const auto opened = weak.lock()) {
                opened->done = true;
                opened->video = video;
            }
        },
        [weak = std::weak_ptr(opened)](const QVSDKError& error) {
            if (const auto opened = weak.lock()) {
                opened->done = true;
                opened->error = error;
            }
        });
    // Throws `DemoError` after `kAnswerLimit` without an answer. The reference capture is safe
    // because this call blocks.
    runUntil([&] { return opened->done; }, what);
    if (opened->error) {
        throw DemoError(what + " failed: " + describe(*opened->error));
    }
    return opened->video;
}

VideoTour::Stream VideoTour::open(const Camera& camera, Signal signal, Method method,
                                  std::optional<std::chrono::system_clock::time_point> time) {
    const std::string what = "opening a stream of " + camera.id;
    // The request may answer with any connection type. A null result or one that is not a
    // receiving stream becomes an error.
    auto video = std::dynamic_pointer_cast<QVSDKDownstreamVideoConnection>(
        requestStream(camera.id, signal, method, time, what));
    if (!video) {
        throw DemoError(what + ": the server answered with no receiving stream");
    }
    Stream stream{camera.id + " " + camera.name, video, std::make_shared<StreamWatcher>()};
    // The delegate is attached before `open`, so the first frames already reach the watcher.
    video->setDelegate(stream.watcher);
    video->open();
    return stream;
}

void VideoTour::watch(const Stream& stream, std::chrono::milliseconds duration) {
    // Redraws with `\r` only on a terminal. Redirected output gets just the final line.
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const auto start = Clock::now();
    // The window stays open for `duration`, and longer while no frame has come yet: a busy machine
    // or a slow server may take a while to deliver the first one.
    const auto open = [&] {
        const auto elapsed = Clock::now() - start;
        // With a 3-second duration and no frame yet, the window stays open up to 30 seconds. If
        // the first frame comes at 5 seconds, the window closes on the next pass because
        // `duration` has already passed.
        return elapsed < duration || (stream.watcher->frames == 0 && elapsed < kAnswerLimit);
    };
    while (open() && !stream.watcher->failure && !stream.watcher->ended) {
        // Callbacks, signals and any `Interrupted` throw from `InterruptWatch` all happen inside
        // these 200 ms slices.
        RunLoop::main().runFor(std::chrono::milliseconds(200));
        if (terminal) {
            std::cout << "\r" << progress(stream.label, *stream.watcher, Clock::now() - start) << std::flush;
        }
    }
    std::cout << (terminal ? "\r" : "") << progress(stream.label, *stream.watcher, Clock::now() - start) << "\n";
    if (stream.watcher->failure) {
        throw DemoError(stream.label + ": " + *stream.watcher->failure);
    }
    // Reached when the window ended by the time limit, or the stream ended, before any frame
    // arrived.
    if (stream.watcher->frames == 0) {
        throw DemoError(stream.label + ": no frame arrived within " + std::to_string(kAnswerLimit.count()) +
                        " seconds");
    }
}

void VideoTour::close(const std::shared_ptr<QVSDKVideoConnection>& video, const std::string& label) {
    // A push stream closes without a command and no handler is called; a pull or upload stream is
    // closed with "CloseStream".
    const bool withCommand = video->method() == Method::QVSDKVideoConnectionMethodPull;
    // The call takes handlers either way. For a push stream the reply is dropped at once, and the
    // weak handlers do nothing if they are ever called.
    auto reply = std::make_shared<Reply>();
    QVMobileSDK::closeVideoConnection(video, succeeded(reply), failed(reply));
    if (withCommand) {
        await(reply, "closing the stream of " + label);
    }
}

void VideoTour::liveStreams(const std::vector<Camera>& cameras) {
    std::cout << "\nLive video, " << perStream_.count() << " seconds per camera:\n";
    std::vector<std::shared_ptr<Image>> lastPictures;
    for (const auto& camera : cameras) {
        const Stream stream = open(camera, Signal::QVSDKVideoConnectionSignalLive, Method::QVSDKVideoConnectionMethodPush);
        watch(stream, perStream_);
        close(stream.video, stream.label);
        // Pushed even when null, so the list keeps one entry per camera in camera order.
        lastPictures.push_back(stream.watcher->lastImage);
        if (stream.watcher->lastImage) {
            // Each picture is named after its camera's ID, so running the demo again overwrites
            // the earlier files.
            const auto path = pictures_ / (camera.id + ".jpg");
            writeFile(path, stream.watcher->lastImage->jpegData(0.9));
        }
    }
    // The sheet is written only when `contactSheet` returns one.
    if (const auto sheet = contactSheet(lastPictures)) {
        writeFile(pictures_ / "contact-sheet.jpg", sheet->jpegData(0.9));
    }
    std::cout << "Saved the last frame of each camera and a contact sheet of all.\n";
}

void VideoTour::steer(const Camera& camera) {
    std::cout << "\nSteering the stream of " << camera.id << ":\n";
    const Stream stream = open(camera, Signal::QVSDKVideoConnectionSignalLive, Method::QVSDKVideoConnectionMethodPush);
    const std::string videoID = stream.video->videoID();
    auto slower = std::make_shared<Reply>();
    // Each change is awaited before the next is sent, so a failure names the step that failed.
    QVMobileSDK::changeStream(videoID, 5, succeeded(slower), failed(slower));
    await(slower, "changing the frame rate");
    std::cout << "  frame rate 5 fps: accepted\n";
    auto smaller = std::make_shared<Reply>();
    // For 640 x 480 streams, 160 = (640 − 320) / 2 and 120 = (480 − 240) / 2. This puts the 320 x
    // 240 region in the picture's middle, as the output line says.
    QVMobileSDK::changeStream(videoID, Size{320, 240}, Rect{{160, 120}, {320, 240}}, succeeded(smaller),
                              failed(smaller));
    await(smaller, "changing the size");
    std::cout << "  size 320 x 240 of the picture's middle: accepted\n";
    // Watching after the changes shows that frames still arrive. A stream that fails or stays
    // silent here throws.
    watch(stream, std::chrono::seconds(1));
    close(stream.video, stream.label);
}

void VideoTour::moveCamera(const Camera& camera) {
    std::cout << "\nMoving PTZ camera " << camera.id << ":\n";
    const Stream stream = open(camera, Signal::QVSDKVideoConnectionSignalLive, Method::QVSDKVideoConnectionMethodPush);
    const std::string videoID = stream.video->videoID();
    // The moves go out one at a time in this order, each awaited before the next.
    for (const auto& [motion, name] : {std::pair{QVSDKPTZMotion::QVSDKPTZMotionLeft, "left"},
                                       std::pair{QVSDKPTZMotion::QVSDKPTZMotionZoomIn, "zoom in"}}) {
        auto moved = std::make_shared<Reply>();
        QVMobileSDK::moveCamera(videoID, motion, succeeded(moved), failed(moved));
        await(moved, std::string("moving the camera ") + name);
        std::cout << "  " << name << ": done\n";
    }
    auto preset = QVSDKCameraPTZPreset::create();
    preset->setIdentifier("1");
    preset->setDisplayName("Home position");
    auto moved = std::make_shared<Reply>();
    // The preset move uses the same `videoID` as the motions above.
    QVMobileSDK::moveCamera(videoID, preset, succeeded(moved), failed(moved));
    await(moved, "going to a preset");
    std::cout << "  preset \"Home position\": done\n";
    watch(stream, std::chrono::seconds(1));
    close(stream.video, stream.label);
}

void VideoTour::playback(const Camera& camera) {
    // Playback starts at wall-clock time minus ten minutes, passed as the stream's `time`.
    const auto start = std::chrono::system_clock::now() - std::chrono::minutes(10);
    std::cout << "\nPlayback of " << camera.id << " from ten minutes ago, frame by frame (pull):\n";
    const Stream stream =
        open(camera, Signal::QVSDKVideoConnectionSignalPlayback, Method::QVSDKVideoConnectionMethodPull, start);
    auto faster = std::make_shared<Reply>();
    // The speed is set before watching, so the frame count below reflects 2x playback.
    QVMobileSDK::changeStreamPlaySpeed(stream.video->videoID(), 2.0f, succeeded(faster), failed(faster));
    await(faster, "changing the play speed");
    std::cout << "  play speed 2x: accepted\n";
    watch(stream, perStream_);
    close(stream.video, stream.label);
}

void VideoTour::upload() {
    std::cout << "\nUploading " << kUploadFrames << " frames of the device camera with its location:\n";
    const std::string what = "opening an upload stream";
    // An upload stream names no camera, so the camera ID is empty.
    const auto video = std::dynamic_pointer_cast<QVSDKUpstreamVideoConnection>(requestStream(
        "", Signal::QVSDKVideoConnectionSignalUpload, Method::QVSDKVideoConnectionMethodPush, std::nullopt, what));
    if (!video) {
        throw DemoError(what + ": the server answered with no upload stream");
    }
    const auto events = std::make_shared<UploadWatcher>();
    // The delegate, compression and location are all set before `open`.
    video->setUpstreamEventsDelegate(events);
    video->setCompression(0.7);
    video->enableLocation(true);
    LocationFix fix;
    fix.coordinate = {47.3769, 8.5417};
    fix.altitude = 408;
    fix.horizontalAccuracy = 5;
    fix.verticalAccuracy = 8;
    fix.speed = 1.2;
    fix.course = 90;
    fix.timestamp = std::chrono::system_clock::now();
    // The fix is applied only when the connection provides a location object.
    if (const auto location = video->location()) {
        location->setLocation(fix);
    }
    video->open();

    const std::size_t width = 320;
    const std::size_t height = 240;
    for (int frame = 0; frame < kUploadFrames; ++frame) {
        // Each frame waits until the connection is ready or has failed. After `kAnswerLimit`,
        // `runUntil` ends the demo.
        runUntil([&] { return video->readyForModeData() || events->failure.has_value(); }, "uploading a frame");
        if (events->failure) {
            break;
        }
        const auto buffer = PixelBuffer::create(width, height);
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const auto rgba = test::CameraPictures::rgba(
            {5, "This device", static_cast<std::uint64_t>(now.count()), static_cast<std::uint64_t>(frame)}, width, height);
        // The buffer is locked while its pixels are written and unlocked before it is uploaded.
        buffer->lockBaseAddress();
        std::uint8_t* bgra = buffer->baseAddress();
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                // The source is tightly packed RGBA, 4 bytes a pixel with rows `width * 4` long.
                // The destination row step comes from `bytesPerRow`, which can be larger.
                const std::uint8_t* from = &rgba[(y * width + x) * 4];
                std::uint8_t* to = bgra + y * buffer->bytesPerRow() + x * 4;
                // Swaps red and blue to turn RGBA into BGRA and keeps alpha.
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = from[3];
            }
        }
        buffer->unlockBaseAddress();
        video->uploadFromBuffer(*buffer);
    }
    // Waits until the success callbacks have counted every frame. If the loop broke early, the
    // failure ends this wait instead.
    runUntil([&] { return events->uploaded.load() == kUploadFrames || events->failure.has_value(); },
             "uploading the frames");
    if (events->failure) {
        throw DemoError("uploading failed: " + *events->failure);
    }
    // Integer KiB: 150000 bytes prints as 146.
    std::cout << "  uploaded " << events->uploaded.load() << " frames, " << events->bytes.load() / 1024
              << " KiB of JPEG\n";
    close(video, "the upload");
}

}  // namespace qvsdk::tools
