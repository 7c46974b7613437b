// The receive path over loopback, each beside its baseline in the same run:
//  (a) a push stream of header-only frames through the whole receiving connection (socket stream,
//      header, cutting, parsing, delegate) against a bare asio loop reading the same bytes in
//      512-byte reads; target: at least 0.9 of the bare loop's throughput;
//  (b) a push stream of 640x480 JPEG frames delivered, decoded, to a delegate against TurboJPEG
//      decoding the same payloads alone; target: at least 0.95 of the decode's frame rate.
// The summary prints both ratios.
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "BenchSupport.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

const std::string kVideoID = "00112233-4455-6677-8899-AABBCCDDEEFF";
constexpr std::size_t kHeaderOnlyFrames = 20000;
constexpr std::size_t kJPEGFrames = 60;
constexpr double kHeaderOnlyTarget = 0.9;
constexpr double kJPEGTarget = 0.95;

/// A push answer: the header, then `count` copies of `frame`.
Bytes answer(const Bytes& frame, std::size_t count) {
    const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    Bytes bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + frame.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

/// Serves `answer` on 127.0.0.1 to every connection, one after the other, on a thread of its own:
/// reads the request up to its blank line, writes the answer, closes.
class LoopbackServer {
public:
    explicit LoopbackServer(Bytes answer) : answer_(std::move(answer)) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        // Wakes the accept with one last connection.
        asio::io_context context;
        tcp::socket wake(context);
        boost::system::error_code ignored;
        wake.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_), ignored);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::size_t size() const { return answer_.size(); }

private:
    void serve() {
        while (true) {
            boost::system::error_code ec;
            tcp::socket socket(context_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) {
                return;
            }
            asio::streambuf request;
            asio::read_until(socket, request, "\r\n\r\n", ec);
            if (!ec) {
                asio::write(socket, asio::buffer(answer_), ec);
            }
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    Bytes answer_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

LoopbackServer& headerOnlyServer() {
    static LoopbackServer server(answer(bench::makeFrame({}), kHeaderOnlyFrames));
    return server;
}

LoopbackServer& jpegServer() {
    static LoopbackServer server(answer(bench::makeFrame(bench::testJPEG()), kJPEGFrames));
    return server;
}

/// Counts what arrives and whether the stream ended.
class CountingDelegate : public qvsdk::QVSDKVideoConnectionDelegate {
public:
    void videoConnectionReceivedFrame(const std::shared_ptr<qvsdk::QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<qvsdk::QVSDKVideoConnectionFrame>& frame) override {
        frames += frame->image() ? 1 : 0;
    }
    void videoConnectionReceivedHeadersForFrame(const std::shared_ptr<qvsdk::QVSDKDownstreamVideoConnection>&,
                                                const std::shared_ptr<qvsdk::QVSDKVideoConnectionFrame>&) override {
        ++frames;
    }
    void videoConnectionFinished(const std::shared_ptr<qvsdk::QVSDKDownstreamVideoConnection>&) override {
        finished = true;
    }
    std::size_t frames = 0;
    bool finished = false;
};

/// Receives one push stream from `server` through a receiving connection; the frames delivered.
std::size_t receiveThroughConnection(const LoopbackServer& server) {
    auto delegate = std::make_shared<CountingDelegate>();
    const auto url = qvsdk::URL::fromString("http://127.0.0.1:" + std::to_string(server.port()));
    auto connection = qvsdk::QVSDKDownstreamVideoConnection::create(
        *url, "camera", kVideoID, qvsdk::QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush,
        qvsdk::QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalLive, qvsdk::Size{}, false);
    connection->setDelegate(delegate);
    connection->open();
    qvsdk::RunLoop::main().runUntil([&] { return !connection->isOpened(); }, std::chrono::seconds(60));
    return delegate->finished ? delegate->frames : 0;
}

void BM_RawAsio512ByteReads(benchmark::State& state) {
    LoopbackServer& server = headerOnlyServer();
    const std::string request = "GET /QuorvelMobile/Video/" + kVideoID + "/ HTTP/1.0\r\n\r\n";
    for (auto _ : state) {
        asio::io_context context;
        tcp::socket socket(context);
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port()));
        asio::write(socket, asio::buffer(request));
        std::array<std::uint8_t, 512> buffer{};
        std::size_t received = 0;
        std::function<void()> readNext = [&] {
            socket.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& ec, std::size_t count) {
                received += count;
                if (!ec) {
                    readNext();
                }
            });
        };
        readNext();
        context.run();
        if (received != server.size()) {
            state.SkipWithError("short answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.size()));
}

void BM_ConnectionHeaderOnlyFrames(benchmark::State& state) {
    LoopbackServer& server = headerOnlyServer();
    for (auto _ : state) {
        if (receiveThroughConnection(server) != kHeaderOnlyFrames) {
            state.SkipWithError("frames missing");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.size()));
}

void BM_DecodePayloadsAlone(benchmark::State& state) {
    const Bytes& jpeg = bench::testJPEG();
    tjhandle handle = tjInitDecompress();
    Bytes pixels(static_cast<std::size_t>(bench::kWidth) * bench::kHeight * 4);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kJPEGFrames; ++i) {
            const Bytes copy = jpeg;  // each payload arrives in a buffer of its own
            if (tjDecompress2(handle, copy.data(), copy.size(), pixels.data(), bench::kWidth, bench::kWidth * 4,
                              bench::kHeight, TJPF_RGBA, 0) != 0) {
                state.SkipWithError("decode failed");
                break;
            }
            benchmark::DoNotOptimize(pixels.data());
        }
    }
    tjDestroy(handle);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kJPEGFrames));
}

void BM_ConnectionJPEGFrames(benchmark::State& state) {
    LoopbackServer& server = jpegServer();
    for (auto _ : state) {
        if (receiveThroughConnection(server) != kJPEGFrames) {
            state.SkipWithError("frames missing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kJPEGFrames));
}

BENCHMARK(BM_RawAsio512ByteReads)->Repetitions(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectionHeaderOnlyFrames)->Repetitions(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePayloadsAlone)->Repetitions(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConnectionJPEGFrames)->Repetitions(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qvsdk::setConsoleSink([](const std::string&) {});
    // Each comparison's two sides run in turns rather than one after the other, so that a change of
    // the machine's load during the run falls on both.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto find = [&](const char* name) {
        const auto it = reporter.fastest.find(name);
        return it == reporter.fastest.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
    };
    const double raw = find("BM_RawAsio512ByteReads");
    const double headerOnly = find("BM_ConnectionHeaderOnlyFrames");
    const double decode = find("BM_DecodePayloadsAlone");
    const double jpeg = find("BM_ConnectionJPEGFrames");
    bool ok = true;
    std::printf("\nSummary (fastest of the repetitions):\n");
    if (raw == raw && headerOnly == headerOnly) {
        const double ratio = raw / headerOnly;
        ok = ok && ratio >= kHeaderOnlyTarget;
        std::printf("  (a) header-only frames: connection at %.3f of the bare 512-byte read loop's throughput"
                    " (%zu frames, %zu bytes; target %.2f): %s\n",
                    ratio, kHeaderOnlyFrames, headerOnlyServer().size(), kHeaderOnlyTarget,
                    ratio >= kHeaderOnlyTarget ? "ok" : "TOO SLOW");
    }
    if (decode == decode && jpeg == jpeg) {
        const double ratio = decode / jpeg;
        ok = ok && ratio >= kJPEGTarget;
        std::printf("  (b) %dx%d JPEG frames: delivered at %.3f of the frame rate of decoding alone"
                    " (%zu frames; target %.2f): %s\n",
                    bench::kWidth, bench::kHeight, ratio, kJPEGFrames, kJPEGTarget,
                    ratio >= kJPEGTarget ? "ok" : "TOO SLOW");
    }
    return ok ? 0 : 2;
}
