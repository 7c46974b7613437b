// Many cameras on one host: sixteen live 1080p JPEG streams received and decoded on one loop against
// the same sixteen spread over four worker loops (four streams each). A receiving connection runs on
// the loop of the thread that made it, so each worker thread makes its streams inside its own loop.
//
// The server pushes each stream's frames as fast as the receivers take them; the bench prints how many
// frames a second each side delivers, how many 25 fps streams that would carry, and the ratio of four
// loops to one. The ratio approaches the number of loops when the machine has the cores for them.
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/video/QVSDKDownstreamVideoConnection.h"
#include "qvsdk/video/QVSDKVideoConnectionFrame.h"

#include "BenchSupport.h"
#include "RatioReporter.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

constexpr int kStreams = 16;
constexpr int kFramesPerStream = 10;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kCameraFps = 25;

/// Serves every connection at once on a thread of its own: reads the request up to its blank line,
/// then writes the push answer (the header and `kFramesPerStream` 1080p frames) and closes.
class StreamServer {
public:
    StreamServer() {
        const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        answer_.assign(header.begin(), header.end());
        const Bytes frame = bench::makeFrame(bench::cameraJPEG(kWidth, kHeight));
        for (int i = 0; i < kFramesPerStream; ++i) {
            answer_.insert(answer_.end(), frame.begin(), frame.end());
        }
        acceptor_.open(tcp::v4());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~StreamServer() {
        asio::post(context_, [this] { context_.stop(); });
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    struct Peer {
        explicit Peer(asio::io_context& context) : socket(context) {}
        tcp::socket socket;
        asio::streambuf request;
    };

    void accept() {
        auto peer = std::make_shared<Peer>(context_);
        acceptor_.async_accept(peer->socket, [this, peer](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            accept();
            asio::async_read_until(peer->socket, peer->request, "\r\n\r\n",
                                   [this, peer](const boost::system::error_code& ec, std::size_t) {
                                       if (ec) {
                                           return;
                                       }
                                       asio::async_write(peer->socket, asio::buffer(answer_),
                                                         [peer](const boost::system::error_code&, std::size_t) {
                                                             boost::system::error_code ignored;
                                                             peer->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                                         });
                                   });
        });
    }

    Bytes answer_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_};
    std::thread thread_;
};

StreamServer& server() {
    static StreamServer server;
    return server;
}

/// Counts the decoded pictures of one stream.
class PictureCounter : public qvsdk::QVSDKVideoConnectionDelegate {
public:
    void videoConnectionReceivedFrame(const std::shared_ptr<qvsdk::QVSDKDownstreamVideoConnection>&,
                                      const std::shared_ptr<qvsdk::QVSDKVideoConnectionFrame>& frame) override {
        const auto& image = frame->image();
        pictures += image && image->width() == kWidth && image->height() == kHeight ? 1 : 0;
    }
    int pictures = 0;
};

/// One worker: a thread running a loop of its own, which makes `streams` receiving connections inside
/// that loop and runs it until every stream has ended. The pictures decoded.
int receiveOnWorkerLoop(int streams) {
    qvsdk::RunLoop loop;
    std::vector<std::shared_ptr<qvsdk::QVSDKDownstreamVideoConnection>> connections;
    std::vector<std::shared_ptr<PictureCounter>> counters;
    loop.post([&] {
        // Inside the loop's task, RunLoop::current() is this loop: the sockets are made on it.
        const auto url = qvsdk::URL::fromString("http://127.0.0.1:" + std::to_string(server().port()));
        for (int i = 0; i < streams; ++i) {
            auto counter = std::make_shared<PictureCounter>();
            auto connection = qvsdk::QVSDKDownstreamVideoConnection::create(
                *url, "camera-" + std::to_string(i), "00112233-4455-6677-8899-AABBCCDDEEFF",
                qvsdk::QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPush,
                qvsdk::QVSDKVideoConnectionSignal::QVSDKVideoConnectionSignalLive, qvsdk::Size{}, false);
            connection->setDelegate(counter);
            connection->open();
            connections.push_back(connection);
            counters.push_back(counter);
        }
    });
    loop.runUntil(
        [&] {
            if (connections.size() != static_cast<std::size_t>(streams)) {
                return false;
            }
            for (const auto& connection : connections) {
                if (connection->isOpened()) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::minutes(2));
    int pictures = 0;
    for (const auto& counter : counters) {
        pictures += counter->pictures;
    }
    return pictures;
}

/// The sixteen streams over `loops` worker loops.
void BM_SixteenStreams(benchmark::State& state) {
    const int loops = static_cast<int>(state.range(0));
    server();
    for (auto _ : state) {
        std::vector<int> pictures(static_cast<std::size_t>(loops));
        std::vector<std::thread> workers;
        for (int i = 0; i < loops; ++i) {
            workers.emplace_back([&pictures, i, loops] { pictures[static_cast<std::size_t>(i)] = receiveOnWorkerLoop(kStreams / loops); });
        }
        int total = 0;
        for (int i = 0; i < loops; ++i) {
            workers[static_cast<std::size_t>(i)].join();
            total += pictures[static_cast<std::size_t>(i)];
        }
        if (total != kStreams * kFramesPerStream) {
            state.SkipWithError("pictures missing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStreams * kFramesPerStream);
}

BENCHMARK(BM_SixteenStreams)->Arg(1)->Arg(4)->ArgName("loops")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qvsdk::setConsoleSink([](const std::string&) {});  // the streams' open and close lines
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        std::printf("\n%d streams of %dx%d JPEG pictures, %d frames each; frames a second delivered:\n", kStreams,
                    kWidth, kHeight, kFramesPerStream);
        reporter.printRatio("four worker loops against one (frame rate, 4 loops / 1 loop)",
                            "BM_SixteenStreams/loops:1/real_time", "BM_SixteenStreams/loops:4/real_time");
        for (const auto& [name, label] : {std::pair{"BM_SixteenStreams/loops:1/real_time", "one loop"},
                                          std::pair{"BM_SixteenStreams/loops:4/real_time", "four loops"}}) {
            const double seconds = reporter.medianSeconds(name);
            if (seconds > 0) {
                const double fps = kStreams * kFramesPerStream / seconds;
                std::printf("  %-10s %7.0f frames/s, enough for %5.1f streams at %.0f fps\n", label, fps,
                            fps / kCameraFps, kCameraFps);
            }
        }
    });
}
