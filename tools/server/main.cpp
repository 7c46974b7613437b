// qvsdk-server: the simulated mobile server as a program, for tests and demos.
//
// It prints the URL of its command endpoint as its one line on standard output, what a client needs
// to know on standard error, and serves until it gets SIGINT or SIGTERM.

#include "common/Fingerprint.h"
#include "support/CameraPictures.h"
#include "support/StandardServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using qvsdk::test::StandardServer;

// With --help this text is followed by the fixed users, their passwords and roles, and the PIN,
// all taken from StandardServer.
constexpr std::string_view kUsage = R"(usage: qvsdk-server [--https] [--address ADDRESS] [--port PORT]
                    [--certificate FILE --key FILE]

A simulated mobile server for tests and demos. It is not a real server: its users, their passwords
and the PIN are fixed and printed below, and it keeps its sessions in memory. It answers the
commands of the library with real sessions (key agreement, encrypted log-in, second-step PIN,
keep-alive, views and cameras, outputs and events, alarms) and serves video: live and playback
streams of drawn pictures, push and pull, and frame uploads. Each picture shows the camera's name,
the frame's time (UTC) and number, drawn at the size the stream asked for; the server accepts a
stream's later steering and camera moves, but its pictures and their rate do not follow them.

It prints the URL of its command endpoint on standard output, one line, and serves until it is
stopped with SIGINT (Ctrl-C) or SIGTERM.

  --https              serve HTTPS; without --certificate a self-signed certificate is made at
                       start for 127.0.0.1, localhost and the address
  --address ADDRESS    numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)
  --port PORT          port to listen on (default: a free one)
  --certificate FILE   PEM certificate to present (implies --https)
  --key FILE           PEM private key of that certificate
  --help               this text
)";

// The certificate and key paths are kept apart from the server options; main reads the files
// later, inside the try block.
struct Options {
    StandardServer::Options server;
    std::optional<std::string> certificateFile;
    std::optional<std::string> keyFile;
};

// Used for bad arguments and for any exception while starting the server; either way the exit
// status is 2 and there is one line on standard error.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << "qvsdk-server: " << message << "\n";
    std::exit(2);
}

// Reads the whole file in binary mode, so PEM text comes through unchanged; a file that cannot be
// opened ends the program instead of yielding an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail(std::string(argument) + " needs a value");
            }
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage << "\nusers (name / password: what a log-in does):\n";
            for (const auto& user : StandardServer::users()) {
                std::cout << "  " << user.name << " / " << user.password << ": " << user.role << "\n";
            }
            std::cout << "second-step PIN: " << StandardServer::pin() << "\n";
            std::exit(0);
        } else if (argument == "--https") {
            options.server.secure = true;
        } else if (argument == "--address") {
            options.server.address = value();
        } else if (argument == "--port") {
            const std::string text = value();
            char* end = nullptr;
            // "8081" is accepted; "8081x" is stopped by the end check and "70000" by the range.
            // "-1" wraps to a huge unsigned value and fails the range as well.
            const unsigned long port = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port > 65535) {
                fail("not a port: " + text);
            }
            options.server.port = static_cast<std::uint16_t>(port);
        } else if (argument == "--certificate") {
            // A certificate turns on HTTPS even without --https.
            options.certificateFile = value();
            options.server.secure = true;
        } else if (argument == "--key") {
            options.keyFile = value();
        } else {
            fail("unknown argument " + std::string(argument) + " (see --help)");
        }
    }
    // Rejects a certificate without a key and a key without a certificate, so main may read
    // keyFile whenever certificateFile is set.
    if (options.certificateFile.has_value() != options.keyFile.has_value()) {
        fail("--certificate and --key go together");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);

    // Every thread started from here on inherits the blocked signals; main collects them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked, SIGINT and SIGTERM stay pending instead of killing the process with their default
    // action, so main can still stop the server. This has to happen before the server starts any
    // thread, or that thread could take the signal.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        if (options.certificateFile) {
            options.server.certificate =
                qvsdk::test::TestCertificate::fromPem(readFile(*options.certificateFile), readFile(*options.keyFile));
        }
        StandardServer server(options.server);
        server.start();

        // The URL is the only line on standard output, and endl flushes it at once, so a parent
        // process reading the pipe gets it while the server is already listening; everything else
        // goes to standard error.
        std::cout << server.commandURL() << std::endl;
        std::cerr << "qvsdk-server: simulated mobile server for tests and demos, listening on "
                  << server.commandURL() << "\n";
        for (const auto& user : StandardServer::users()) {
            std::cerr << "  user " << user.name << " / " << user.password << ": " << user.role << "\n";
        }
        std::cerr << "  second-step PIN: " << StandardServer::pin() << "\n";
        // The fingerprint lets a client check what it is shown when it connects, for example by
        // the demo without --trust.
        if (server.certificate()) {
            std::cerr << "  certificate SHA-256: " << qvsdk::tools::sha256Fingerprint(server.certificate()->der())
                      << "\n";
        }
        std::cerr << "  stop with Ctrl-C" << std::endl;

        int received = 0;
        // Waits until one of the blocked signals arrives; which one it was does not matter.
        sigwait(&stopSignals, &received);
        // The server is stopped before the fonts are released, and standard error reports the stop
        // only after both.
        server.stop();
        qvsdk::test::CameraPictures::releaseFonts();
        std::cerr << "qvsdk-server: stopped" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
