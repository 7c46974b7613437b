// The programs as a user runs them: the simulated server started as a child process, used by the
// library and stopped; the demo client end to end against its embedded server, and its one-line
// errors.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/Image.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include "support/CameraPictures.h"
#include "support/ChildProcess.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/ScratchDirectory.h"
#include "support/StandardServer.h"
#include "support/TestCertificate.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {
namespace {

#if defined(QVSDK_SERVER_PROGRAM) && defined(QVSDK_DEMO_PROGRAM)

/// The servers these tests start in their own process draw captions; the fonts are freed once every
/// test has run, so that the leak checker sees none of them.
class FontRelease : public testing::Environment {
public:
    void TearDown() override { CameraPictures::releaseFonts(); }
};
// Registered during static initialization, so the fonts are released after the last test. Google
// Test owns the environment object; the pointer exists only so the call runs.
testing::Environment* const fontRelease = testing::AddGlobalTestEnvironment(new FontRelease);

// Runs the server program three ways: plain HTTP, HTTPS with a certificate it makes at start, and
// HTTPS with certificate and key files. The URL the server prints as its first output line is used
// to connect and log in, then the server is stopped with SIGTERM.
TEST(ServerProgramTest, ServesTheLibraryUntilItIsStopped) {
    // A certificate of our own, handed to the server as files.
    const auto given = TestCertificate::generate();
    const ScratchDirectory scratch("qvsdk-server-test");
    const auto& directory = scratch.path();
    const auto certificateFile = (directory / "certificate.pem").string();
    const auto keyFile = (directory / "key.pem").string();
    // The ofstream temporaries are destroyed at the end of each statement, so both files are
    // flushed and closed before the server program reads them.
    std::ofstream(certificateFile) << given->certificatePem();
    std::ofstream(keyFile) << given->privateKeyPem();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool secure;
        /// The certificate the server must present; none for one it makes itself.
        std::shared_ptr<const TestCertificate> certificate;
    };
    // The third case passes the certificate the server must present. The self-made one cannot be
    // known in advance, so for it only a non-empty chain is checked.
    const std::vector<Case> cases = {
        {"HTTP", {}, false, nullptr},
        {"HTTPS, certificate made at start", {"--https"}, true, nullptr},
        {"HTTPS, certificate from files", {"--certificate", certificateFile, "--key", keyFile}, true, given},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ChildProcess server(QVSDK_SERVER_PROGRAM, row.arguments);
        ASSERT_TRUE(server.started());
        // The server's first output line is its command URL; without it, nothing else can run.
        const auto url = server.readLine();
        ASSERT_TRUE(url) << "the server printed no URL";
        // The server must listen on the loopback address, with the scheme matching the case.
        EXPECT_TRUE(url->starts_with(row.secure ? "https://127.0.0.1:" : "http://127.0.0.1:")) << *url;
        EXPECT_TRUE(url->ends_with("/QuorvelMobile/Communication")) << *url;

        const auto connection = QVSDKConnection::create();
        const auto recorder = RecordingDelegate::create();
        connection->addDelegate(recorder);
        connection->setupWithURLString(*url);
        if (row.secure) {
            // The library reports the unknown certificate first; the host approves it.
            connection->connect(nullptr, nullptr);
            ASSERT_TRUE(waitUntil([&] { return !recorder->challenges.empty(); }));
            const auto& trust = recorder->challenges.front()->serverTrust();
            ASSERT_TRUE(trust && !trust->certificates().empty());
            if (row.certificate) {
                // The presented certificate must be exactly the one written to the files, compared
                // in DER form.
                EXPECT_EQ(trust->certificates().front(), row.certificate->der());
            }
            connection->setAuthenticationComplete(true);
        }
        bool connected = false;
        connection->connect([&](const auto&) { connected = true; }, nullptr);
        ASSERT_TRUE(waitUntil([&] { return connected; }));
        // The first standard user; it logs in without a PIN, unlike the pin-operator the demo test
        // uses.
        const auto& user = StandardServer::users().front();
        connection->setupWithUsername(user.name, user.password, false);
        // Empty until a handler runs, so the wait can tell "not yet" from "failed".
        std::optional<bool> loggedIn;
        connection->login([&](const auto&) { loggedIn = true; }, [&](const QVSDKError&) { loggedIn = false; });
        ASSERT_TRUE(waitUntil([&] { return loggedIn.has_value(); }));
        EXPECT_TRUE(*loggedIn);
        // Stops the timer and the sessions before the server is stopped, so no request is still
        // under way when it exits.
        connection->stopLiveMessageTimer();
        connection->stopAllSessions();
        connection->removeDelegate(recorder);

        server.signal(SIGTERM);
        // SIGTERM must end the server with status 0. Its error output carries the notice
        // containing "for tests and demos".
        EXPECT_EQ(server.wait(), 0) << server.errors();
        EXPECT_NE(server.errors().find("for tests and demos"), std::string::npos) << server.errors();
    }
}

// --help exits 0 and prints one line per standard user in the form "  name / password: role",
// followed by the second-step PIN line.
TEST(ServerProgramTest, HelpListsTheUsersAndThePin) {
    ChildProcess server(QVSDK_SERVER_PROGRAM, {"--help"});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.wait(), 0);
    for (const auto& user : StandardServer::users()) {
        EXPECT_NE(server.output().find("  " + user.name + " / " + user.password + ": " + user.role + "\n"),
                  std::string::npos)
            << server.output();
    }
    EXPECT_NE(server.output().find("second-step PIN: " + StandardServer::pin() + "\n"), std::string::npos)
        << server.output();
}

// Each bad command line must end the server with status 2, nothing on standard output, and exactly
// one error line containing the case's message.
TEST(ServerProgramTest, RefusesWhatItCannotServe) {
    const ScratchDirectory scratch("qvsdk-server-refusals");
    const auto& directory = scratch.path();
    const auto certificateFile = (directory / "certificate.pem").string();
    const auto otherKeyFile = (directory / "other-key.pem").string();
    // Two separately generated certificates, so the key written here does not match the
    // certificate.
    std::ofstream(certificateFile) << TestCertificate::generate()->certificatePem();
    std::ofstream(otherKeyFile) << TestCertificate::generate()->privateKeyPem();

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // For "not an address" only the program's prefix is fixed, since the message after it is not.
    // Passing the certificate file as the key gives the no-private-key error.
    const std::vector<Case> cases = {
        {"unknown argument", {"--fast"}, "unknown argument --fast"},
        {"bad port", {"--port", "70000"}, "not a port: 70000"},
        {"certificate without key", {"--certificate", "/dev/null"}, "--certificate and --key go together"},
        {"unreadable certificate", {"--certificate", "/nonexistent.pem", "--key", "/nonexistent.pem"},
         "cannot read /nonexistent.pem"},
        {"not an address", {"--address", "example.org"}, "qvsdk-server: "},
        {"key of another certificate", {"--certificate", certificateFile, "--key", otherKeyFile},
         "the key does not belong to the certificate"},
        {"key file that holds no key", {"--certificate", certificateFile, "--key", certificateFile},
         "the key is no PEM private key"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ChildProcess server(QVSDK_SERVER_PROGRAM, row.arguments);
        ASSERT_TRUE(server.started());
        EXPECT_EQ(server.wait(), 2);
        EXPECT_TRUE(server.output().empty()) << server.output();
        EXPECT_NE(server.errors().find(row.message), std::string::npos) << server.errors();
        // Exactly one newline means exactly one line of error output.
        EXPECT_EQ(std::count(server.errors().begin(), server.errors().end(), '\n'), 1) << server.errors();
    }
}

TEST(DemoProgramTest, RunsEndToEndAgainstItsEmbeddedServer) {
    const ScratchDirectory scratch("qvsdk-demo-test");
    const auto& pictures = scratch.path();

    // --trust lets the demo accept its embedded server's certificate. The pin-operator user and
    // the PIN cover the second log-in step, and one second per stream keeps the run short.
    ChildProcess demo({QVSDK_DEMO_PROGRAM, "--trust", "--user", "pin-operator", "--pin", StandardServer::pin(),
                       "--seconds", "1", "--out", pictures.string()});
    ASSERT_TRUE(demo.started());

    EXPECT_EQ(demo.wait(), 0) << demo.errors();
    // A clean run writes nothing to standard error: the library's log lines appear only with
    // --verbose.
    EXPECT_EQ(demo.errors(), "") << "the library's log lines show only with --verbose";
    for (const char* expected :
         {"SHA-256 fingerprint: ", "Logged in with the PIN.", "Loading bay", "Ground floor", "Doorbell", "Door forced",
          "camera-3 Loading bay", "frame rate 5 fps: accepted", "preset \"Home position\": done",
          "play speed 2x: accepted", "uploaded 5 frames", "Acknowledged alarm alarm-1", "Disconnected."}) {
        // Each expected text must appear somewhere in the output; their order is not checked.
        EXPECT_NE(demo.output().find(expected), std::string::npos) << expected << "\n" << demo.output();
    }
    // The last frame of each camera, at the size the demo asks for, and the contact sheet of all
    // three side by side.
    const std::vector<std::pair<std::string, std::size_t>> pictureWidths = {
        {"camera-1.jpg", 640}, {"camera-2.jpg", 640}, {"camera-3.jpg", 640}, {"contact-sheet.jpg", 3 * 320 + 4 * 8}};
    for (const auto& [name, width] : pictureWidths) {
        std::ifstream in(pictures / name, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto image = Image::fromJPEG(jpeg);
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->width(), width) << name;
    }
}

TEST(DemoProgramTest, ReportsAFailureInOneLine) {
    // A TLS server spoken to over plain HTTP.
    StandardServer tlsServer(StandardServer::Options{.secure = true});
    tlsServer.start();
    std::string plainURL = tlsServer.commandURL();
    plainURL.replace(0, std::string("https").size(), "http");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // Status 1 is a failure at run time and 2 a misused command line, as with "--url needs
    // --user". Messages ending in a newline are the whole error line; the others are prefixes
    // followed by text from the library.
    const std::vector<Case> cases = {
        {"certificate not trusted", {}, 1, "qvsdk-demo: not connected: the server's certificate was not trusted\n"},
        {"refused user", {"--http", "--user", "viewer"}, 1, "qvsdk-demo: log-in failed: "},
        {"wrong password", {"--http", "--password", "guess"}, 1, "qvsdk-demo: log-in failed: "},
        {"no PIN", {"--http", "--user", "pin-operator"}, 1,
         "qvsdk-demo: log-in needs the second-step PIN: give --pin or enter it\n"},
        {"wrong PIN", {"--http", "--user", "pin-operator", "--pin", "0000"}, 1, "qvsdk-demo: PIN verification failed: "},
        {"nobody there", {"--url", "http://127.0.0.1:1/QuorvelMobile/Communication", "--user", "a", "--password", "b"},
         1, "qvsdk-demo: connecting failed: "},
        {"http:// URL of an HTTPS server", {"--url", plainURL, "--user", "a", "--password", "b"}, 1,
         "qvsdk-demo: connecting failed: "},
        {"not a server URL", {"--url", "ftp://127.0.0.1/", "--user", "a", "--password", "b"}, 1,
         "qvsdk-demo: not an http or https URL: ftp://127.0.0.1/\n"},
        {"URL without user", {"--url", "http://127.0.0.1:1/"}, 2, "qvsdk-demo: --url needs --user"},
        // Without --password a real server's password is asked for; here the input is empty.
        {"URL without password", {"--url", "http://127.0.0.1:1/QuorvelMobile/Communication", "--user", "a"}, 1,
         "qvsdk-demo: log-in needs a password: give --password or enter it\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ChildProcess demo(QVSDK_DEMO_PROGRAM, row.arguments);
        ASSERT_TRUE(demo.started());
        EXPECT_EQ(demo.wait(), row.status);
        // Every case writes exactly one error line starting with its message.
        EXPECT_TRUE(demo.errors().starts_with(row.message)) << demo.errors();
        EXPECT_EQ(std::count(demo.errors().begin(), demo.errors().end(), '\n'), 1) << demo.errors();
        // Only a plain-HTTP URL that reached a server without getting an HTTP reply hints at HTTPS.
        const bool hinted = demo.errors().find("give its URL with https://") != std::string::npos;
        EXPECT_EQ(hinted, std::string(row.name) == "http:// URL of an HTTPS server") << demo.errors();
    }
}

TEST(DemoProgramTest, CtrlCDisconnectsBeforeTheProgramEnds) {
    StandardServer server{StandardServer::Options{}};
    server.start();
    // The demo's output directory for pictures.
    const auto pictures = std::filesystem::path(testing::TempDir()) / "qvsdk-demo-interrupted";
    const auto& user = StandardServer::users().front();
    // Each stream would run for ten minutes: Ctrl-C comes while the first one is watched.
    ChildProcess demo(QVSDK_DEMO_PROGRAM, {"--url", server.commandURL(), "--user", user.name, "--password",
                                           user.password, "--seconds", "600", "--out", pictures.string()});
    ASSERT_TRUE(demo.started());
    // Waiting until the server has a stream means the demo is inside its first ten-minute watch
    // when SIGINT arrives.
    ASSERT_TRUE(waitUntil([&] { return !server.session().streams().empty(); }));
    ASSERT_EQ(server.session().sessions().size(), 1u);
    ASSERT_TRUE(server.session().sessions().front().loggedIn);

    demo.signal(SIGINT);
    // The demo's exit status is 128 plus the signal number, after it has disconnected.
    EXPECT_EQ(demo.wait(), 128 + SIGINT) << demo.errors();
    EXPECT_EQ(demo.errors(), "qvsdk-demo: interrupted\n");
    EXPECT_NE(demo.output().find("Interrupted: disconnecting.\nDisconnected.\n"), std::string::npos) << demo.output();
    // The Disconnect was the demo's last word.
    EXPECT_EQ(server.session().commandCount("Disconnect"), 1u);
    EXPECT_EQ(server.session().commandNames().back(), "Disconnect");
}

#else

// Without both program paths defined at build time there is nothing to run, so the test reports
// itself as skipped.
TEST(ServerProgramTest, NeedsTheProgramsBuilt) { GTEST_SKIP() << "built with QVSDK_BUILD_TOOLS=OFF"; }

#endif

}  // namespace
}  // namespace qvsdk::test
