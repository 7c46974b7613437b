// Frame upload at camera size: 1280x720 BGRA camera buffers uploaded at quality 0.8, frame after
// frame as an application does (the next buffer once `readyForModeData()` is true again, on the main
// loop), to a sink on loopback that keeps its HTTP/1.1 connections open as a server does, over HTTP
// and HTTPS, straight and through a relay that delays each direction by 10 ms (a link with latency).
// Beside each, in the same run, a bare client encodes the same pixels with TurboJPEG at the same
// quality and chroma subsampling and posts them with the same frame header over one connection (and
// TLS session) it keeps open for all its frames. One case turns the pictures by 180 degrees (a second
// capture device; the bare client reverses the buffer's 32-bit words). Then the time
// `uploadFromBuffer` holds the caller's thread, against one plain copy of the pixel buffer.
//
// At start the program prints one request's round trip through the relay. At the end it prints the
// library's frames per second as ratios to the bare client's, and the holding times as ratios to the
// copy, each with its goal beside it. The sides take turns, round after round (--rounds=N or
// QVSDK_BENCH_ROUNDS, default 5), and the ratios use the medians. Each run shows how many connections
// the sink accepted per frame. The exit status is 1 only when something failed: an upload, the bare
// client, or the relay's delay.
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Console.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnectionDelegate.h"
#include "qvsdk/video/detail/QVSDKBinaryUtils.h"

#include "KeptOpenServer.h"
#include "RatioReporter.h"
#include "support/TestCertificate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <benchmark/benchmark.h>
#include <openssl/x509v3.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvsdk;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kQuality = 0.8;
const std::string kVideoID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

/// The delay the relay adds to each direction.
constexpr auto kLinkDelay = std::chrono::milliseconds(10);
/// Frames per timed run, straight to the sink and through the relay.
constexpr int kStraightFrames = 100;
constexpr int kRelayedFrames = 25;
/// Uploads per run of the holding-time benchmarks.
constexpr int kHoldingUploads = 100;
/// How long one frame may take before the bench counts it as failed.
constexpr auto kUploadLimit = std::chrono::seconds(30);
/// The default number of rounds.
constexpr int kRounds = 5;
/// The frame-rate goal: the library's frames per second at least this share of the bare client's.
constexpr const char* kFrameRateGoal = "at least 0.80";

/// Takes uploads as a server does: HTTP/1.1 on kept-open connections, plain or TLS, any number of
/// connections at once; each complete request gets an empty 200.
using Sink = bench::KeptOpenServer;

/// A link with latency in front of a server: each byte goes on `kLinkDelay` after it arrived, in
/// each direction and in order. Bytes are read as they come and kept with the time they are due, so
/// the delay adds to every exchange without limiting the throughput. The relay takes a new
/// connection on loopback at once, where a real link spends a round trip on the TCP handshake before
/// the client can send: so a connection's bytes towards the server go no earlier than one round trip
/// after it was taken. Runs on a thread of its own.
class DelayRelay {
public:
    explicit DelayRelay(std::uint16_t target)
        : target_(asio::ip::make_address("127.0.0.1"), target),
          acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }

    ~DelayRelay() {
        context_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    /// Both sockets of one relayed connection.
    struct Link {
        explicit Link(tcp::socket client) : client(std::move(client)), server(this->client.get_executor()) {}
        void close() {
            error_code ignored;
            client.close(ignored);
            server.close(ignored);
        }
        tcp::socket client;
        tcp::socket server;
    };

    /// One direction of a link: reads what arrives, and writes each piece once it is due.
    class Direction : public std::enable_shared_from_this<Direction> {
    public:
        Direction(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to, Clock::time_point opensAt)
            : link_(std::move(link)), from_(from), to_(to), opensAt_(opensAt), timer_(from.get_executor()) {}

        void read() {
            from_.async_read_some(
                asio::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t count) {
                    if (count > 0) {
                        const auto due = std::max(Clock::now(), self->opensAt_) + kLinkDelay;
                        self->pending_.push_back(
                            {due, std::vector<std::uint8_t>(self->scratch_.begin(), self->scratch_.begin() + count)});
                        if (!self->writing_) {
                            self->writeNext();
                        }
                    }
                    if (ec == asio::error::eof) {
                        // The end goes on after the bytes before it.
                        self->ended_ = true;
                        if (!self->writing_) {
                            self->writeNext();
                        }
                    } else if (ec) {
                        self->link_->close();
                    } else {
                        self->read();
                    }
                });
        }

    private:
        struct Piece {
            Clock::time_point due;
            std::vector<std::uint8_t> bytes;
        };

        void writeNext() {
            if (pending_.empty()) {
                writing_ = false;
                if (ended_) {
                    error_code ignored;
                    to_.shutdown(tcp::socket::shutdown_send, ignored);
                }
                return;
            }
            writing_ = true;
            timer_.expires_at(pending_.front().due);
            timer_.async_wait([self = shared_from_this()](error_code ec) {
                if (ec) {
                    return;
                }
                asio::async_write(self->to_, asio::buffer(self->pending_.front().bytes),
                                  [self](error_code ec, std::size_t) {
                                      self->pending_.pop_front();
                                      if (ec) {
                                          self->link_->close();
                                          return;
                                      }
                                      self->writeNext();
                                  });
            });
        }

        std::shared_ptr<Link> link_;
        tcp::socket& from_;
        tcp::socket& to_;
        const Clock::time_point opensAt_;
        asio::steady_timer timer_;
        std::array<std::uint8_t, 64 * 1024> scratch_{};
        std::deque<Piece> pending_;
        bool writing_ = false;
        bool ended_ = false;
    };

    void accept() {
        acceptor_.async_accept([this](error_code ec, tcp::socket client) {
            if (ec) {
                return;
            }
            const Clock::time_point taken = Clock::now();
            auto link = std::make_shared<Link>(std::move(client));
            link->server.async_connect(target_, [link, taken](error_code ec) {
                if (ec) {
                    link->close();
                    return;
                }
                error_code ignored;
                link->client.set_option(tcp::no_delay(true), ignored);
                link->server.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Direction>(link, link->client, link->server, taken + 2 * kLinkDelay)->read();
                std::make_shared<Direction>(link, link->server, link->client, taken)->read();
            });
            accept();
        });
    }

    const tcp::endpoint target_;
    asio::io_context context_{1};
    tcp::acceptor acceptor_;
    std::thread thread_;
};

Sink& sink(bool secure) {
    static Sink plain(false);
    static Sink encrypted(true);
    return secure ? encrypted : plain;
}

DelayRelay& relay(bool secure) {
    static DelayRelay plain(sink(false).port());
    static DelayRelay encrypted(sink(true).port());
    return secure ? encrypted : plain;
}

/// One comparison: the way to the sink and the capture device.
struct Case {
    const char* name;
    bool secure;
    bool relayed;
    bool turned;
    int frames;
};

// clang-format off
const std::vector<Case> kCases = {
    //  name               secure relayed turned frames
    {"Http",               false, false,  false, kStraightFrames},
    {"Https",              true,  false,  false, kStraightFrames},
    {"Http/Relay10ms",     false, true,   false, kRelayedFrames},
    {"Https/Relay10ms",    true,  true,   false, kRelayedFrames},
    {"Http/Turned",        false, false,  true,  kStraightFrames},
};
// clang-format on

std::uint16_t portOf(const Case& c) { return c.relayed ? relay(c.secure).port() : sink(c.secure).port(); }

/// Shows the connections the sink accepted per timed frame beside a run.
class ConnectionCount {
public:
    explicit ConnectionCount(const Case& c) : sink_(sink(c.secure)), before_(sink_.connections()) {}
    void report(benchmark::State& state) const {
        state.counters["connections/frame"] = static_cast<double>(sink_.connections() - before_) /
                                              static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    }

private:
    const Sink& sink_;
    std::size_t before_;
};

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

/// What the delegate heard. Success is told on the upload's thread, and the connection marks itself
/// ready for the next buffer just after that callback returns: so the callback wakes the main loop,
/// which looks again until the connection is ready (or the bench has handed over the next buffer).
class Completion : public QVSDKUpstreamVideoConnectionDelegate, public std::enable_shared_from_this<Completion> {
public:
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>& connection, float, std::size_t,
                                 std::size_t) override {
        const std::size_t upload = succeeded_.fetch_add(1) + 1;
        lookAgain(connection, upload);
    }
    void upstreamVideoConnection(const std::shared_ptr<QVSDKUpstreamVideoConnection>&, const QVSDKError&) override {
        failed_ = true;  // told on the main loop
    }

    std::size_t succeeded() const { return succeeded_.load(); }
    bool failed() const { return failed_.load(); }
    /// Buffers handed over; counted on the main loop.
    std::size_t handedOver = 0;

private:
    void lookAgain(std::weak_ptr<QVSDKUpstreamVideoConnection> connection, std::size_t upload) {
        RunLoop::main().post([weakSelf = weak_from_this(), connection = std::move(connection), upload] {
            const auto self = weakSelf.lock();
            const auto uploading = connection.lock();
            if (self && uploading && self->handedOver == upload && !uploading->readyForModeData()) {
                self->lookAgain(uploading, upload);
            }
        });
    }

    std::atomic<std::size_t> succeeded_{0};
    std::atomic<bool> failed_{false};
};

/// One upload stream of the library, driven from the main loop.
struct LibraryUploader {
    explicit LibraryUploader(const Case& c) {
        auto info = QVSDKServerInfo::create("127.0.0.1", portOf(c));
        info->setIsSecureConnection(c.secure);
        control->setupWithServerInfo(info);
        connection = QVSDKUpstreamVideoConnection::create(control, kVideoID, false);
        connection->setUpstreamEventsDelegate(completion);
        connection->setCompression(kQuality);
        connection->setVideoDeviceIndex(c.turned ? 1 : 0);
    }

    void handOver(PixelBuffer& buffer) {
        connection->uploadFromBuffer(buffer);
        ++completion->handedOver;
    }

    /// Runs the main loop until the upload handed over last succeeded and the connection is ready for
    /// the next buffer; false when it failed or took too long.
    bool finish() {
        const bool ended = RunLoop::main().runUntil(
            [&] {
                return completion->failed() ||
                       (completion->succeeded() == completion->handedOver && connection->readyForModeData());
            },
            kUploadLimit);
        return ended && !completion->failed();
    }

    std::shared_ptr<QVSDKConnection> control = QVSDKConnection::create();
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
    std::shared_ptr<QVSDKUpstreamVideoConnection> connection;
};

// The library: each frame handed over once the last one is uploaded. One frame before the timed ones
// lets the connection be made as a running stream has it.
void BM_Library(benchmark::State& state, const Case& c) {
    LibraryUploader uploader(c);
    PixelBuffer& buffer = *cameraBuffer();
    uploader.handOver(buffer);
    if (!uploader.finish()) {
        state.SkipWithError("an upload failed");
        return;
    }
    const ConnectionCount connections(c);
    for (auto _ : state) {
        uploader.handOver(buffer);
        if (!uploader.finish()) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
    connections.report(state);
}

// The time the caller's thread is held by one hand-over; the upload runs on untimed.
void BM_HoldsCaller(benchmark::State& state, bool turned) {
    LibraryUploader uploader(Case{"", false, false, turned, 0});
    PixelBuffer& buffer = *cameraBuffer();
    for (auto _ : state) {
        const auto start = Clock::now();
        uploader.handOver(buffer);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!uploader.finish()) {
            state.SkipWithError("an upload failed");
            break;
        }
    }
}

// One plain copy of the pixel buffer into memory of its own, timed as a camera hands its buffers
// over: between two copies the copy is encoded as JPEG on another thread (not timed), as an upload
// does, so that each copy meets the caches as the library's does rather than finding both buffers in
// this core's.
void BM_PlainCopy(benchmark::State& state) {
    PixelBuffer& buffer = *cameraBuffer();
    const std::size_t size = buffer.height() * buffer.bytesPerRow();
    std::vector<std::uint8_t> copy(size);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    buffer.lockBaseAddress();
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), buffer.baseAddress(), size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        std::thread([&] {
            tjCompress2(handle, copy.data(), kWidth, static_cast<int>(buffer.bytesPerRow()), kHeight, TJPF_BGRX, &jpeg,
                        &jpegSize, TJSAMP_420, static_cast<int>(kQuality * 100), 0);
        }).join();
    }
    buffer.unlockBaseAddress();
    tjFree(jpeg);
    tjDestroy(handle);
}

/// The certificate the TLS sink shows, as a trust store file: the library reads the file named by
/// SSL_CERT_FILE when it makes its TLS settings, so both clients check the sink's chain and address.
class TrustStore {
public:
    TrustStore()
        : path_(std::filesystem::temp_directory_path() /
                ("qvsdk-upload-bench-trust-" + std::to_string(::getpid()) + ".pem")) {
        std::ofstream(path_) << test::TestCertificate::shared().certificatePem();
        ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
    }
    ~TrustStore() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

/// The bare client's connection: opened once, plain or TLS (the sink's chain and address checked
/// against the test certificate), and kept for all its frames.
class BareConnection {
public:
    BareConnection(asio::io_context& context, ssl::context& tls, std::uint16_t port, bool secure) : socket_(context) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
        if (secure) {
            stream_.emplace(std::move(socket_), tls);
            stream_->set_verify_mode(ssl::verify_peer);
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream_->native_handle()), "127.0.0.1");
            stream_->handshake(ssl::stream_base::client);
        }
        videoID_ = *frameBytesForVideoID(kVideoID);
        head_ = "POST /QuorvelMobile/Video/" + kVideoID + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
    }

    /// Posts one frame, its 36-byte header and `jpeg`, and reads the answer; true for a 200 that
    /// keeps the connection open.
    bool post(std::span<const std::uint8_t> jpeg) {
        std::string prefix = head_ + std::to_string(36 + jpeg.size()) + "\r\n\r\n";
        const auto add = [&](std::uint64_t value, int size) {
            for (int i = 0; i < size; ++i) {
                prefix.push_back(static_cast<char>(value >> (8 * i)));
            }
        };
        prefix.append(videoID_.begin(), videoID_.end());
        add(std::bit_cast<std::uint64_t>(
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()),
            8);
        add(0, 4);
        add(jpeg.size(), 4);
        add(36, 2);
        add(0, 2);
        const std::array<asio::const_buffer, 2> request{asio::buffer(prefix), asio::buffer(jpeg.data(), jpeg.size())};
        http::response<http::empty_body> response;
        error_code ec;
        if (stream_) {
            asio::write(*stream_, request, ec);
            if (!ec) {
                http::read(*stream_, buffer_, response, ec);
            }
        } else {
            asio::write(socket_, request, ec);
            if (!ec) {
                http::read(socket_, buffer_, response, ec);
            }
        }
        return !ec && response.result() == http::status::ok && response.keep_alive();
    }

private:
    tcp::socket socket_;
    std::optional<ssl::stream<tcp::socket>> stream_;
    boost::beast::flat_buffer buffer_;
    std::array<std::uint8_t, 16> videoID_{};
    std::string head_;
};

/// A TLS client set-up that trusts the sink's certificate.
ssl::context bareTLS() {
    ssl::context tls(ssl::context::tls_client);
    tls.add_certificate_authority(asio::buffer(test::TestCertificate::shared().certificatePem()));
    return tls;
}

// The bare client: TurboJPEG straight from the BGRA buffer (its words reversed first for the turn),
// every frame posted on the one connection it keeps. Its connection is made, and one frame sent,
// before the timed frames, as for the library.
void BM_Bare(benchmark::State& state, const Case& c) {
    PixelBuffer& buffer = *cameraBuffer();
    buffer.lockBaseAddress();
    const std::size_t words = buffer.height() * buffer.bytesPerRow() / 4;
    std::vector<std::uint32_t> reversed(words);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const auto sendFrame = [&](BareConnection& connection) {
        const std::uint8_t* pixels = buffer.baseAddress();
        if (c.turned) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(pixels);
            std::reverse_copy(in, in + words, reversed.begin());
            pixels = reinterpret_cast<const std::uint8_t*>(reversed.data());
        }
        return tjCompress2(handle, pixels, kWidth, static_cast<int>(buffer.bytesPerRow()), kHeight, TJPF_BGRX, &jpeg,
                           &jpegSize, TJSAMP_420, static_cast<int>(kQuality * 100), 0) == 0 &&
               connection.post(std::span<const std::uint8_t>(jpeg, jpegSize));
    };
    try {
        asio::io_context context;
        ssl::context tls = bareTLS();
        BareConnection connection(context, tls, portOf(c), c.secure);
        if (!sendFrame(connection)) {
            throw std::runtime_error("the bare client failed");
        }
        const ConnectionCount connections(c);
        for (auto _ : state) {
            if (!sendFrame(connection)) {
                state.SkipWithError("the bare client failed");
                break;
            }
        }
        connections.report(state);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    tjFree(jpeg);
    tjDestroy(handle);
    buffer.unlockBaseAddress();
}

/// The time there and back of one small request through the plain relay: on a new connection
/// (its handshake and the request), then on the open connection; nothing when it fails.
std::optional<std::pair<double, double>> relayRoundTrips() {
    try {
        asio::io_context context;
        ssl::context tls = bareTLS();
        const std::uint16_t port = relay(false).port();  // the relay and its sink made before the clock starts
        const auto start = Clock::now();
        BareConnection connection(context, tls, port, false);
        if (!connection.post({})) {
            return std::nullopt;
        }
        const auto first = Clock::now();
        if (!connection.post({})) {
            return std::nullopt;
        }
        const auto second = Clock::now();
        return std::pair{std::chrono::duration<double, std::milli>(first - start).count(),
                         std::chrono::duration<double, std::milli>(second - first).count()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string runName(const char* side, const Case& c) {
    return std::string(side) + "/" + c.name + "/iterations:" + std::to_string(c.frames) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
    // The console and log lines of each upload are dropped rather than written out: the terminal's
    // speed is not the library's.
    setConsoleSink([](const std::string&) {});
    qvsdk::log.setEnable(false);
    const TrustStore trustStore;

    // The relay must add its delay: a request on an open connection takes at least two delays there
    // and back, and on a new connection one round trip more for the handshake.
    const double delay = std::chrono::duration<double, std::milli>(kLinkDelay).count();
    bool relayOK = false;
    if (const auto trips = relayRoundTrips()) {
        relayOK = trips->second >= 2 * delay && trips->first >= 4 * delay;
        std::printf(
            "relay (%.0f ms each way): a request there and back takes %.1f ms on an open connection "
            "(at least %.0f), %.1f ms on a new one (at least %.0f)%s\n",
            delay, trips->second, 2 * delay, trips->first, 4 * delay,
            relayOK ? "" : ": the relay does not delay as it should");
    } else {
        std::printf("relay: no answer through the relay\n");
    }

    const int status = runRoundsWithRatios(
        argc, argv, kRounds,
        [] {
            for (const Case& c : kCases) {
                benchmark::RegisterBenchmark((std::string("BM_Library/") + c.name).c_str(), BM_Library, c)
                    ->Iterations(c.frames)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark((std::string("BM_Bare/") + c.name).c_str(), BM_Bare, c)
                    ->Iterations(c.frames)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
            for (const bool turned : {false, true}) {
                benchmark::RegisterBenchmark(turned ? "BM_HoldsCaller/Turned" : "BM_HoldsCaller/Upright",
                                             BM_HoldsCaller, turned)
                    ->Iterations(kHoldingUploads)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
            benchmark::RegisterBenchmark("BM_PlainCopy", BM_PlainCopy)
                ->Iterations(kHoldingUploads)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        },
        [](const RatioReporter& reporter) {
            std::printf("library frames per second / bare kept-open client's\n");
            for (const Case& c : kCases) {
                const std::string label = std::string(c.secure ? "HTTPS" : "HTTP") +
                                          (c.relayed ? ", through the 10 ms relay" : "") +
                                          (c.turned ? ", turned by 180 degrees" : "");
                reporter.printRatio(label.c_str(), runName("BM_Bare", c), runName("BM_Library", c), kFrameRateGoal);
            }
            std::printf("time uploadFromBuffer holds the caller / one plain copy of the buffer\n");
            const std::string holding = "/iterations:" + std::to_string(kHoldingUploads) + "/manual_time";
            reporter.printRatio("upright", "BM_HoldsCaller/Upright" + holding, "BM_PlainCopy" + holding, "at most 3");
            reporter.printRatio("turned by 180 degrees", "BM_HoldsCaller/Turned" + holding, "BM_PlainCopy" + holding,
                                "at most 3");
        });
    return status != 0 || !relayOK ? 1 : 0;
}
