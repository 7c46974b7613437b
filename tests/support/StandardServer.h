#pragma once

#include "support/CameraStreams.h"
#include "support/SessionServer.h"
#include "support/SimulatedServer.h"
#include "support/TestCertificate.h"
#include "support/UploadServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvsdk::test {

/// The simulated mobile server as the server program and the demo run it: the command endpoint with
/// real sessions, the standard users with their PIN and the standard fixtures, the cameras' live and
/// playback video (push and pull) and frame uploads, on 127.0.0.1 (or a given address) over HTTP or
/// HTTPS. Its HTTP layer records no requests; the upload side keeps what it received. A test and
/// demo server only: its users and PIN are fixed and public, and it makes its own certificate.
class StandardServer {
public:
    struct Options {
        bool secure = false;
        /// The numeric address to listen on.
        std::string address = "127.0.0.1";
        /// 0 picks a free port.
        std::uint16_t port = 0;
        /// The certificate of a secure server; none makes one at start for 127.0.0.1, localhost and
        /// `address`.
        std::shared_ptr<const TestCertificate> certificate = nullptr;
        /// The largest pictures the cameras draw; larger requests get this size.
        std::size_t largestPictureWidth = CameraStreams::kMaxWidth;
        std::size_t largestPictureHeight = CameraStreams::kMaxHeight;
    };

    struct User {
        std::string name;
        std::string password;
        SessionServer::LogInOutcome outcome;
        /// What the user stands for, for the program's help.
        std::string role;
    };

    /// "operator" (logs in at once), "pin-operator" (logs in with the PIN), "viewer" (refused for
    /// insufficient rights). Each password is the user name followed by "-password".
    static const std::vector<User>& users();
    /// The second-step PIN of "pin-operator".
    static const std::string& pin();

    explicit StandardServer(Options options);
    ~StandardServer();
    StandardServer(const StandardServer&) = delete;
    StandardServer& operator=(const StandardServer&) = delete;

    /// Binds the port and starts serving on a thread of its own. Throws `std::exception` when the
    /// address cannot be bound or the certificate cannot be made.
    void start();
    /// Closes every connection and ends the server's thread. Safe to call again.
    void stop();

    /// The URL of the command endpoint ("http://127.0.0.1:<port>/QuorvelMobile/Communication").
    std::string commandURL() const;
    std::uint16_t port() const { return http_->port(); }
    bool isSecure() const { return http_->isSecure(); }
    /// The certificate a secure server presents; none for a plain one.
    const std::shared_ptr<const TestCertificate>& certificate() const { return certificate_; }

    SessionServer& session() { return *session_; }
    CameraStreams& video() { return *video_; }
    UploadServer& uploads() { return *uploads_; }

private:
    std::shared_ptr<const TestCertificate> certificate_;
    std::shared_ptr<SessionServer> session_;
    std::shared_ptr<CameraStreams> video_;
    std::shared_ptr<UploadServer> uploads_;
    std::unique_ptr<SimulatedServer> http_;
};

}  // namespace qvsdk::test
