// Sequential encrypted data commands of a logged-in session against a small server on loopback that
// answers every request with a recorded reply, over HTTP and HTTPS. Beside them, in the same run, a
// bare Beast client posts the same bytes over one kept-open connection, and over a new connection per
// command. At the end the program prints the library's commands per second as ratios to both.
#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVMobileSDKConnectionDelegate.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include "KeptOpenServer.h"
#include "RatioReporter.h"
#include "support/TestCertificate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace qvsdk;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

/// A GetAlarmList reply as the server sends it.
const std::string kRecordedReply =
    R"(<?xml version="1.0" encoding="utf-8"?><Communication xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema"><ConnectionId>6F7FCD51-BEE7-4541-8022-FB382E8AE15F</ConnectionId>)"
    R"(<Command SequenceId="12"><Type>Response</Type><Name>GetAlarmList</Name><Result>OK</Result><OutputParams />)"
    R"(<Items><Item Type="Alarm" Id="alarm-1" Name="Motion at entrance" CameraId="camera-1" State="New" Priority="1" />)"
    R"(<Item Type="Alarm" Id="alarm-2" Name="Door forced" CameraId="camera-1" State="New" Priority="1" />)"
    R"(<Item Type="Alarm" Id="alarm-3" Name="Camera offline" CameraId="camera-1" State="Closed" Priority="2" />)"
    "</Items></Command></Communication>\r\n\r\n";

constexpr auto kCommandLimit = std::chrono::seconds(10);

/// Answers every request with the recorded reply, keeping connections open, on a thread of its own.
class ReplayServer : public bench::KeptOpenServer {
public:
    explicit ReplayServer(bool secure)
        : KeptOpenServer(secure, kRecordedReply, "application/xml; charset=utf-8") {}
};

ReplayServer& server(bool secure) {
    static ReplayServer plain(false);
    static ReplayServer encrypted(true);
    return secure ? encrypted : plain;
}

std::string urlOf(const ReplayServer& replay) {
    return std::string(replay.secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(replay.port()) +
           "/Communication";
}

/// Notes that the connection reported the server's certificate.
class TrustReport : public QVMobileSDKConnectionDelegate {
public:
    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo&) override { reported = true; }
    bool reported = false;
};

std::shared_ptr<QVSDKRequest> encryptedCommand(const std::shared_ptr<QVSDKConnection>& connection, bool& done,
                                               bool& failed) {
    auto request = QVSDKRequest::create(connection);
    request->setCommandName("GetAlarmList");
    request->setParameters(QVSDKRequest::Parameters{{"Count", "10"}, {"MyAlarms", "No"}});
    request->setEncrypted(true);
    // The loop runs as a host runs it, until stopped.
    request->setSuccessHandler([&done](const std::shared_ptr<QVSDKResponse>&) {
        done = true;
        RunLoop::main().stop();
    });
    request->setFailureHandler([&done, &failed](const QVSDKError&) {
        done = failed = true;
        RunLoop::main().stop();
    });
    return request;
}

/// A connection as a log-in leaves it: keyed cipher, connection id, logged in, and over HTTPS the
/// server's certificate approved by the host after the connection reported it.
std::shared_ptr<QVSDKConnection> loggedInConnection(const ReplayServer& replay) {
    auto connection = QVSDKConnection::create();
    connection->setupWithURLString(urlOf(replay));
    connection->setId("6F7FCD51-BEE7-4541-8022-FB382E8AE15F");
    auto client = DHEncryption::create();
    auto peer = DHEncryption::create();
    client->generateSecretKeyFromString(peer->publicKeyEncoded());
    connection->setDhe(client);
    connection->setState(QVSDKConnectionState::loggedIn);
    if (replay.secure()) {
        auto report = std::make_shared<TrustReport>();
        connection->addDelegate(report);
        bool done = false;
        bool failed = false;
        encryptedCommand(connection, done, failed)->execute();
        RunLoop::main().runUntil([&] { return report->reported; }, kCommandLimit);
        connection->removeDelegate(report);
        connection->stopAllSessions();
        connection->setAuthenticationComplete(true);
    }
    return connection;
}

void BM_Library(benchmark::State& state, bool secure) {
    qvsdk::log.setEnable(false);
    const ReplayServer& replay = server(secure);
    auto connection = loggedInConnection(replay);
    for (auto _ : state) {
        bool done = false;
        bool failed = false;
        encryptedCommand(connection, done, failed)->execute();
        RunLoop::main().run();
        if (!done || failed) {
            state.SkipWithError("a command failed");
            break;
        }
    }
    connection->stopAllSessions();
    HttpSession::closeIdleConnections();
    RunLoop::main().runFor(std::chrono::milliseconds(10));
}

/// The bytes the library posts for one encrypted command.
std::string commandBody(const ReplayServer& replay) {
    auto connection = loggedInConnection(replay);
    bool done = false;
    bool failed = false;
    auto request = encryptedCommand(connection, done, failed);
    return request->HTTPBody().value_or(std::string());
}

http::request<http::string_body> postOf(const ReplayServer& replay, const std::string& body) {
    http::request<http::string_body> request(http::verb::post, "/Communication", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(replay.port()));
    request.set(http::field::content_type, "application/xml");
    request.set(http::field::accept, "application/xml; charset=utf-8");
    request.body() = body;
    request.prepare_payload();
    return request;
}

/// A bare client's connection, plain or TLS, opened synchronously.
struct BareConnection {
    BareConnection(asio::io_context& context, ssl::context& tls, const ReplayServer& replay) : socket(context) {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), replay.port()));
        socket.set_option(tcp::no_delay(true));
        if (replay.secure()) {
            stream.emplace(std::move(socket), tls);
            stream->handshake(ssl::stream_base::client);
        }
    }

    /// Posts `request` and reads the whole reply; false when the reply is not the recorded one.
    bool exchange(const http::request<http::string_body>& request) {
        http::response<http::string_body> response;
        if (stream) {
            http::write(*stream, request);
            http::read(*stream, buffer, response);
        } else {
            http::write(socket, request);
            http::read(socket, buffer, response);
        }
        return response.body().size() == kRecordedReply.size();
    }

    tcp::socket socket;
    std::optional<ssl::stream<tcp::socket>> stream;
    boost::beast::flat_buffer buffer;
};

void BM_BareKeptOpen(benchmark::State& state, bool secure) {
    const ReplayServer& replay = server(secure);
    const auto request = postOf(replay, commandBody(replay));
    asio::io_context context;
    ssl::context tls(ssl::context::tls_client);
    BareConnection connection(context, tls, replay);
    for (auto _ : state) {
        if (!connection.exchange(request)) {
            state.SkipWithError("unexpected reply");
            break;
        }
    }
}

void BM_BareNewConnection(benchmark::State& state, bool secure) {
    const ReplayServer& replay = server(secure);
    auto request = postOf(replay, commandBody(replay));
    request.keep_alive(false);
    asio::io_context context;
    ssl::context tls(ssl::context::tls_client);
    for (auto _ : state) {
        BareConnection connection(context, tls, replay);
        if (!connection.exchange(request)) {
            state.SkipWithError("unexpected reply");
            break;
        }
    }
}

// Two parts of the library's own work per command, for reading its time: building the encrypted
// body and parsing the reply into the reply tree.
void BM_Part_EncryptedBody(benchmark::State& state) {
    qvsdk::log.setEnable(false);
    auto connection = loggedInConnection(server(false));
    bool done = false;
    bool failed = false;
    auto request = encryptedCommand(connection, done, failed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(request->HTTPBody());
    }
    connection->stopAllSessions();
}

void BM_Part_ReplyTree(benchmark::State& state) {
    const std::string_view document(kRecordedReply.data(), kRecordedReply.find("\r\n\r\n"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TQXMLParser::dictionaryForXMLData(document));
    }
}

BENCHMARK(BM_Part_EncryptedBody);
BENCHMARK(BM_Part_ReplyTree);
BENCHMARK_CAPTURE(BM_Library, Http, false);
BENCHMARK_CAPTURE(BM_BareKeptOpen, Http, false);
BENCHMARK_CAPTURE(BM_BareNewConnection, Http, false);
BENCHMARK_CAPTURE(BM_Library, Https, true);
BENCHMARK_CAPTURE(BM_BareKeptOpen, Https, true);
BENCHMARK_CAPTURE(BM_BareNewConnection, Https, true);

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithRatios(argc, argv, [](const RatioReporter& reporter) {
        // Commands per second of the library divided by the bare client's: its time over the library's.
        std::printf("\ncommands per second, library / bare client (target: at least 0.5 on one kept-open connection):\n");
        reporter.printRatio("HTTP, bare client on one kept-open connection", "BM_BareKeptOpen/Http", "BM_Library/Http");
        reporter.printRatio("HTTPS, bare client on one kept-open connection", "BM_BareKeptOpen/Https",
                            "BM_Library/Https");
        reporter.printRatio("HTTP, bare client with a new connection per command", "BM_BareNewConnection/Http",
                            "BM_Library/Http");
        reporter.printRatio("HTTPS, bare client with a new connection per command", "BM_BareNewConnection/Https",
                            "BM_Library/Https");
        std::printf("\nparts of one library command over HTTP, as a share of its time:\n");
        reporter.printRatio("building the encrypted body", "BM_Part_EncryptedBody", "BM_Library/Http");
        reporter.printRatio("parsing the reply into the reply tree", "BM_Part_ReplyTree", "BM_Library/Http");
    });
}
