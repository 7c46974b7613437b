// The receive path over loopback, each beside a bare loop that does the same work, in the same run:
//  (a) a push stream of header-only frames through the whole receiving connection (socket stream,
//      header, cutting, parsing, delegate) against a bare asio loop that reads the socket 64 KiB at a
//      time and cuts the frames by the sizes in their headers; goal: at least 0.9 of its throughput;
//  (b) a push stream of 640x480 JPEG frames delivered, decoded, to a delegate against the same bare
//      loop decoding each payload to RGBA with tjDecompress2, into memory of its own as a delivered
//      frame has; goal: at least 0.95 of its frame rate.
// Each run receives streams for at least half a second (one stream of the library's takes about that
// long, the bare loop's header-only stream a fraction of it). The sides take turns, round after
// round (--rounds=N or QVSDK_BENCH_ROUNDS, default 5), and the summary prints both ratios from the
// medians. The exit status is 1 only when something failed (a frame lost, a connection refused),
// never for a ratio.
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "BenchSupport.h"
#include "RatioReporter.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

const std::string kVideoID = "00112233-4455-6677-8899-AABBCCDDEEFF";
constexpr std::size_t kHeaderOnlyFrames = 4'000'000;
constexpr std::size_t kJPEGFrames = 1000;
/// What the bare loop asks of the socket at a time.
constexpr std::size_t kReadSize = 64 * 1024;
/// The shortest run, in seconds, and the default number of rounds.
constexpr double kRunTime = 0.5;
constexpr int kRounds = 5;

/// Serves a push stream on 127.0.0.1 to every connection, one after the other, on a thread of its
/// own: reads the request up to its blank line, writes the answer header and `count` copies of
/// `frame`, closes.
class LoopbackServer {
public:
    LoopbackServer(const Bytes& frame, std::size_t count) : frameSize_(frame.size()), count_(count) {
        // The frames go out in blocks of whole frames, about a megabyte each.
        framesPerBlock_ = std::max<std::size_t>(1, (1 << 20) / frame.size());
        block_.reserve(frame.size() * framesPerBlock_);
        for (std::size_t i = 0; i < framesPerBlock_; ++i) {
            block_.insert(block_.end(), frame.begin(), frame.end());
        }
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
    std::size_t frames() const { return count_; }
    /// The bytes of the whole answer.
    std::size_t size() const { return kHeader.size() + frameSize_ * count_; }

private:
    static constexpr std::string_view kHeader = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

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
                asio::write(socket, asio::buffer(kHeader), ec);
            }
            for (std::size_t left = count_; !ec && left > 0;) {
                const std::size_t frames = std::min(left, framesPerBlock_);
                asio::write(socket, asio::buffer(block_.data(), frames * frameSize_), ec);
                left -= frames;
            }
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }

    std::size_t frameSize_;
    std::size_t count_;
    std::size_t framesPerBlock_ = 0;
    Bytes block_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

LoopbackServer& headerOnlyServer() {
    static LoopbackServer server(bench::makeFrame({}), kHeaderOnlyFrames);
    return server;
}

LoopbackServer& jpegServer() {
    static LoopbackServer server(bench::makeFrame(bench::testJPEG()), kJPEGFrames);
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

std::uint32_t littleEndian(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return value;
}

/// The bare loop: reads one push stream from `server` 64 KiB at a time on an asio loop, skips the
/// answer header, cuts the frames by the header and payload sizes of their 36-byte base header and
/// decodes each payload to RGBA into memory of its own. The frames cut, or nothing when the stream or
/// a payload was broken.
std::optional<std::size_t> receiveBare(const LoopbackServer& server, tjhandle decoder) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server.port()));
    asio::write(socket, asio::buffer("GET /QuorvelMobile/Video/" + kVideoID + "/ HTTP/1.0\r\n\r\n"));

    Bytes pending;
    std::size_t filled = 0;
    bool headerSkipped = false;
    std::size_t frames = 0;
    bool broken = false;
    const auto decode = [&](const std::uint8_t* jpeg, std::size_t size) {
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colorspace = 0;
        if (tjDecompressHeader3(decoder, jpeg, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                &colorspace) != 0) {
            return false;
        }
        auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) * height * 4);
        if (tjDecompress2(decoder, jpeg, static_cast<unsigned long>(size), pixels.get(), width, width * 4, height,
                          TJPF_RGBA, 0) != 0) {
            return false;
        }
        benchmark::DoNotOptimize(pixels.get());
        return true;
    };
    // Cuts every whole frame out of what was read, then keeps the rest at the front.
    const auto cut = [&] {
        std::size_t start = 0;
        if (!headerSkipped) {
            static constexpr char kEnd[] = "\r\n\r\n";
            const auto end =
                std::search(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(filled), kEnd, kEnd + 4);
            if (end == pending.begin() + static_cast<std::ptrdiff_t>(filled)) {
                return true;
            }
            start = static_cast<std::size_t>(end - pending.begin()) + 4;
            headerSkipped = true;
        }
        while (filled - start >= qvsdk::QVSDKVideoConnectionFrame::kBaseHeaderSize) {
            const std::uint8_t* frame = pending.data() + start;
            const std::size_t payloadSize = littleEndian(frame + 28, 4);
            const std::size_t headerSize = littleEndian(frame + 32, 2);
            if (headerSize < qvsdk::QVSDKVideoConnectionFrame::kBaseHeaderSize) {
                return false;
            }
            if (filled - start < headerSize + payloadSize) {
                break;
            }
            if (payloadSize > 0 && !decode(frame + headerSize, payloadSize)) {
                return false;
            }
            ++frames;
            start += headerSize + payloadSize;
        }
        std::memmove(pending.data(), pending.data() + start, filled - start);
        filled -= start;
        return true;
    };
    std::function<void()> readNext = [&] {
        pending.resize(std::max(pending.size(), filled + kReadSize));
        socket.async_read_some(asio::buffer(pending.data() + filled, kReadSize),
                               [&](const boost::system::error_code& ec, std::size_t count) {
                                   filled += count;
                                   if (!cut()) {
                                       broken = true;
                                   } else if (!ec) {
                                       readNext();
                                   } else if (ec != asio::error::eof || filled > 0) {
                                       broken = true;  // reset, or the stream ended inside a frame
                                   }
                               });
    };
    readNext();
    context.run();
    if (broken) {
        return std::nullopt;
    }
    return frames;
}

// (a) header-only frames.
void BM_Library_HeaderOnlyFrames(benchmark::State& state) {
    LoopbackServer& server = headerOnlyServer();
    for (auto _ : state) {
        if (receiveThroughConnection(server) != server.frames()) {
            state.SkipWithError("frames missing");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.size()));
}

void BM_Bare_HeaderOnlyFrames(benchmark::State& state) {
    LoopbackServer& server = headerOnlyServer();
    tjhandle decoder = tjInitDecompress();
    for (auto _ : state) {
        if (receiveBare(server, decoder) != server.frames()) {
            state.SkipWithError("frames missing");
            break;
        }
    }
    tjDestroy(decoder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * server.size()));
}

// (b) JPEG frames, decoded.
void BM_Library_JPEGFrames(benchmark::State& state) {
    LoopbackServer& server = jpegServer();
    for (auto _ : state) {
        if (receiveThroughConnection(server) != server.frames()) {
            state.SkipWithError("frames missing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * server.frames()));
}

void BM_Bare_JPEGFrames(benchmark::State& state) {
    LoopbackServer& server = jpegServer();
    tjhandle decoder = tjInitDecompress();
    for (auto _ : state) {
        if (receiveBare(server, decoder) != server.frames()) {
            state.SkipWithError("frames missing or not decoded");
            break;
        }
    }
    tjDestroy(decoder);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * server.frames()));
}

std::string runName(const char* name) { return std::string(name) + "/min_time:0.500/real_time"; }

}  // namespace

int main(int argc, char** argv) {
    qvsdk::setConsoleSink([](const std::string&) {});
    return runRoundsWithRatios(
        argc, argv, kRounds,
        [] {
            // A run receives streams until half a second has passed: one stream of the library's, several of
            // the bare loop's header-only frames.
            for (const auto& [name, function] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
                     {"BM_Library/HeaderOnlyFrames", BM_Library_HeaderOnlyFrames},
                     {"BM_Bare/HeaderOnlyFrames", BM_Bare_HeaderOnlyFrames},
                     {"BM_Library/JPEGFrames", BM_Library_JPEGFrames},
                     {"BM_Bare/JPEGFrames", BM_Bare_JPEGFrames}}) {
                benchmark::RegisterBenchmark(name, function)
                    ->MinTime(kRunTime)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        },
        [](const RatioReporter& reporter) {
            std::printf("library throughput / the bare loop's\n");
            const std::string a = "(a) " + std::to_string(kHeaderOnlyFrames) + " header-only frames (" +
                                  std::to_string(kHeaderOnlyFrames * bench::makeFrame({}).size() >> 20) + " MiB)";
            reporter.printRatio(a.c_str(), runName("BM_Bare/HeaderOnlyFrames"), runName("BM_Library/HeaderOnlyFrames"),
                                "at least 0.90");
            const std::string b = "(b) " + std::to_string(kJPEGFrames) + " JPEG frames of " +
                                  std::to_string(bench::kWidth) + "x" + std::to_string(bench::kHeight) + ", decoded";
            reporter.printRatio(b.c_str(), runName("BM_Bare/JPEGFrames"), runName("BM_Library/JPEGFrames"),
                                "at least 0.95");
        });
}
