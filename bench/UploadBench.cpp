// Frame upload at camera size: 1280x720 BGRA camera buffers uploaded at quality 0.8 over HTTP to a
// sink on loopback that runs on a thread of its own, one frame after the other, upright and turned by
// 180 degrees (a second capture device). Beside it, in the same run, a bare client encodes the same
// pixels with TurboJPEG at the same quality and chroma subsampling (its turn: the buffer's 32-bit
// words in reverse order) and posts each frame on a new connection to the same sink. Then the time
// `uploadFromBuffer` holds the caller's thread, against one plain copy of the pixel buffer. At the
// end the program prints the library's frames per second as ratios to the bare client's, and the
// holding times as ratios to the copy.
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"

#include "RatioReporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvsdk;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kQuality = 0.8;
const std::string kVideoID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

/// Reads HTTP requests, one per connection, and answers each with an empty 200, on its own thread.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("sink: cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        std::vector<char> scratch(256 * 1024);
        while (!stopping_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            std::string head;
            std::size_t bodyLeft = 0;
            bool headDone = false;
            for (;;) {
                const ssize_t size = ::read(connection, scratch.data(), scratch.size());
                if (size <= 0) {
                    break;
                }
                if (!headDone) {
                    head.append(scratch.data(), static_cast<std::size_t>(size));
                    const auto end = head.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        continue;
                    }
                    headDone = true;
                    std::string lower = head.substr(0, end);
                    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                    const auto field = lower.find("content-length:");
                    const std::size_t length = field == std::string::npos ? 0 : std::strtoul(lower.c_str() + field + 15, nullptr, 10);
                    const std::size_t have = head.size() - end - 4;
                    bodyLeft = length > have ? length - have : 0;
                } else {
                    bodyLeft -= std::min(bodyLeft, static_cast<std::size_t>(size));
                }
                if (bodyLeft == 0) {
                    static constexpr char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    [[maybe_unused]] const auto written = ::write(connection, answer, sizeof answer - 1);
                    break;
                }
            }
            ::close(connection);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

Sink& sink() {
    static Sink shared;
    return shared;
}

/// A camera-like frame: smooth gradients with sensor noise, opaque.
const std::shared_ptr<PixelBuffer>& cameraBuffer() {
    static const std::shared_ptr<PixelBuffer> buffer = [] {
        auto made = PixelBuffer::create(kWidth, kHeight);
        std::mt19937 random(1);
        std::uniform_int_distribution<int> noise(-12, 12);
        made->lockBaseAddress();
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = made->baseAddress() + y * made->bytesPerRow() + x * 4;
                p[0] = static_cast<std::uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 160 + noise(random), 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / kHeight + noise(random), 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(x * 255 / kWidth + noise(random), 0, 255));
                p[3] = 255;
            }
        }
        made->unlockBaseAddress();
        return made;
    }();
    return buffer;
}

/// Tells the benchmark when an upload is done.
class Completion : public QVSDKUpstreamVideoConnectionDelegate {
public:
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>&, float, std::size_t,
                                 std::size_t) override {
        std::lock_guard lock(mutex_);
        ++done_;
        changed_.notify_all();
    }
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>&, const QVSDKError&) override {
        std::lock_guard lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    /// Waits until `count` uploads succeeded; false when one failed.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= count || failed_; });
        return !failed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t done_ = 0;
    bool failed_ = false;
};

struct LibraryUploader {
    explicit LibraryUploader(bool turned) {
        control->setupWithServerInfo(QVSDKServerInfo::create("127.0.0.1", sink().port()));
        connection = QVSDKUpstreamVideoConnection::create(control, kVideoID, false);
        connection->setUpstreamEventsDelegate(completion);
        connection->setCompression(kQuality);
        connection->setVideoDeviceIndex(turned ? 1 : 0);
    }
    std::shared_ptr<QVSDKConnection> control = QVSDKConnection::create();
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
    std::shared_ptr<QVSDKUpstreamVideoConnection> connection;
    std::size_t uploads = 0;
};

// The library: one frame handed over, then wait for its upload to succeed.
void BM_Library(benchmark::State& state, bool turned) {
    LibraryUploader uploader(turned);
    PixelBuffer& buffer = *cameraBuffer();
    for (auto _ : state) {
        uploader.connection->uploadFromBuffer(buffer);
        if (!uploader.completion->waitFor(++uploader.uploads)) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
}

// The time the caller's thread is held by one hand-over; the upload runs on untimed.
void BM_HoldsCaller(benchmark::State& state, bool turned) {
    LibraryUploader uploader(turned);
    PixelBuffer& buffer = *cameraBuffer();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uploader.connection->uploadFromBuffer(buffer);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!uploader.completion->waitFor(++uploader.uploads)) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
}

// One plain copy of the pixel buffer into memory of its own.
void BM_PlainCopy(benchmark::State& state) {
    PixelBuffer& buffer = *cameraBuffer();
    const std::size_t size = buffer.height() * buffer.bytesPerRow();
    std::vector<std::uint8_t> copy(size);
    buffer.lockBaseAddress();
    for (auto _ : state) {
        std::memcpy(copy.data(), buffer.baseAddress(), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    buffer.unlockBaseAddress();
}

/// Posts `body` on a new connection to the sink and reads the answer.
bool postOnNewConnection(const std::uint8_t* body, std::size_t size) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sink().port());
    bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string head = "POST /QuorvelMobile/Video/" + kVideoID + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(sink().port()) + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    ok = ok && ::send(socket, head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (std::size_t sent = 0; ok && sent < size;) {
        const ssize_t n = ::send(socket, body + sent, size - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    char answer[256];
    ok = ok && ::read(socket, answer, sizeof answer) > 0 && std::strncmp(answer, "HTTP/1.1 200", 12) == 0;
    ::close(socket);
    return ok;
}

// The bare client: TurboJPEG straight from the BGRA buffer (its words reversed first for the turn),
// each JPEG posted on a new connection.
void BM_Bare(benchmark::State& state, bool turned) {
    PixelBuffer& buffer = *cameraBuffer();
    buffer.lockBaseAddress();
    const std::size_t words = buffer.height() * buffer.bytesPerRow() / 4;
    std::vector<std::uint32_t> reversed(words);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    for (auto _ : state) {
        const std::uint8_t* pixels = buffer.baseAddress();
        if (turned) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(pixels);
            std::reverse_copy(in, in + words, reversed.begin());
            pixels = reinterpret_cast<const std::uint8_t*>(reversed.data());
        }
        if (tjCompress2(handle, pixels, kWidth, static_cast<int>(buffer.bytesPerRow()), kHeight, TJPF_BGRX, &jpeg,
                        &jpegSize, TJSAMP_420, static_cast<int>(kQuality * 100), 0) != 0 ||
            !postOnNewConnection(jpeg, jpegSize)) {
            state.SkipWithError("the bare client failed");
            break;
        }
    }
    tjFree(jpeg);
    tjDestroy(handle);
    buffer.unlockBaseAddress();
}

BENCHMARK_CAPTURE(BM_Library, Upright, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bare, Upright, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Library, Turned, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bare, Turned, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HoldsCaller, Upright, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_HoldsCaller, Turned, true)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The console lines of each upload are dropped rather than written out: the terminal's speed is
    // not the library's.
    setConsoleSink([](const std::string&) {});
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        std::printf("\nlibrary frames per second / bare client's (goal: at least 0.5)\n");
        reporter.printRatio("upright", "BM_Bare/Upright/real_time", "BM_Library/Upright/real_time");
        reporter.printRatio("turned by 180 degrees", "BM_Bare/Turned/real_time", "BM_Library/Turned/real_time");
        std::printf("time uploadFromBuffer holds the caller / one plain copy of the buffer (goal: at most 3)\n");
        reporter.printRatio("upright", "BM_HoldsCaller/Upright/manual_time", "BM_PlainCopy/real_time");
        reporter.printRatio("turned by 180 degrees", "BM_HoldsCaller/Turned/manual_time", "BM_PlainCopy/real_time");
    });
}
