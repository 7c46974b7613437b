// The simulated mobile server as a program, for running the examples against it:
//
//     qvsdk_session_server [--secure] [--user NAME:PASSWORD]... [--seconds N] [--record DIRECTORY]
//
// Serves the session commands on 127.0.0.1 (a port of the system's choosing, over HTTPS with a
// certificate made at start-up when --secure is given) and prints its URL as the first line of its
// output. It runs until its standard input closes or N seconds have passed (600 by default). With
// --record, the body of every reply goes to a file of its own in DIRECTORY, named by its order and
// command ("003-LogIn.xml").
#include "support/SessionServer.h"
#include "support/SimulatedServer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

using namespace qvsdk::test;

namespace {

// Hands every request to the session server and writes each reply's body to a file.
class RecordingHandler : public RequestHandler {
public:
    RecordingHandler(std::shared_ptr<SessionServer> session, std::filesystem::path directory)
        : session_(std::move(session)), directory_(std::move(directory)) {}

    ScriptedReply handle(const RecordedRequest& request) override {
        ScriptedReply reply = session_->handle(request);
        const auto names = session_->commandNames();
        const std::string name = names.empty() || names.back().empty() ? "Unknown" : names.back();
        std::lock_guard lock(mutex_);
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d-", ++count_);
        std::ofstream(directory_ / (prefix + name + ".xml"), std::ios::binary) << reply.body;
        return reply;
    }

private:
    std::shared_ptr<SessionServer> session_;
    std::filesystem::path directory_;
    std::mutex mutex_;
    int count_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: qvsdk_session_server [--secure] [--user NAME:PASSWORD]... [--seconds N] "
                         "[--record DIRECTORY]\n");
    return 2;
}

// Waits until standard input ends or the time is up.
void waitForEndOfInput(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, static_cast<int>(left.count()));
        if (ready > 0 && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            return;  // end of input, or it can no longer be read
        }
        if (ready < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    SimulatedServer::Options options;
    auto session = std::make_shared<SessionServer>();
    std::chrono::seconds limit(600);
    std::optional<std::filesystem::path> record;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--secure") {
            options.secure = true;
        } else if (argument == "--user" && hasValue) {
            const std::string user = argv[++i];
            const auto colon = user.find(':');
            if (colon == std::string::npos) {
                return usage();
            }
            session->addUser(user.substr(0, colon), user.substr(colon + 1));
        } else if (argument == "--seconds" && hasValue) {
            limit = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
        } else if (argument == "--record" && hasValue) {
            record = argv[++i];
            std::filesystem::create_directories(*record);
        } else {
            return usage();
        }
    }

    SimulatedServer server(options);
    if (record) {
        server.setHandler(std::make_shared<RecordingHandler>(session, *record));
    } else {
        server.setHandler(session);
    }
    server.start();
    std::printf("%s\n", server.url("").c_str());
    std::fflush(stdout);
    waitForEndOfInput(limit);
    server.stop();
    return 0;
}
