// A program that ends while an upload is in flight, run by UploadAtExitTest:
//
//     UploadAtExitHelper PORT VIDEO_ID
//
// It uploads one frame to http://127.0.0.1:PORT/QuorvelMobile/Video/VIDEO_ID, waits for a line on
// its standard input (the server has the request and holds its answer back), and returns from main.
// As the process then exits, after everything made during main is destroyed (the library's main loop
// among them), it prints "exiting" and waits until its threads are down to those it started with: a
// server answering now meets an upload thread that is still running (and touches what is gone) or
// one that has ended. The upload connection itself is held to the very end, as a long-lived control
// connection would hold it.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/PixelBuffer.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/video/QVSDKUpstreamVideoConnection.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

/// The number of threads of this process.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return -1;
}

// Destroyed last of all (declared first).
std::shared_ptr<qvsdk::QVSDKUpstreamVideoConnection> heldConnection;
std::shared_ptr<qvsdk::QVSDKConnection> heldControl;

/// Destroyed after everything made during main, before the connections above.
struct ExitWatch {
    int threadsAtStart = 0;
    ~ExitWatch() {
        std::printf("exiting\n");
        std::fflush(stdout);
        // Bounded wait for the upload thread to end; each look is 10 ms apart.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (threadCount() > threadsAtStart) {
            if (std::chrono::steady_clock::now() > limit) {
                std::fprintf(stderr, "an upload thread outlived the process's exit\n");
                std::_Exit(3);
            }
            ::poll(nullptr, 0, 10);
        }
    }
} exitWatch;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: UploadAtExitHelper PORT VIDEO_ID\n");
        return 2;
    }
    // A sanitizer may start a thread of its own with the first thread the program starts: that one
    // is started (and ended) before the count is taken.
    std::thread([] {}).join();
    exitWatch.threadsAtStart = threadCount();
    heldControl = qvsdk::QVSDKConnection::create();
    heldControl->setupWithServerInfo(
        qvsdk::QVSDKServerInfo::create("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1]))));
    heldConnection = qvsdk::QVSDKUpstreamVideoConnection::create(heldControl, argv[2], false);
    auto buffer = qvsdk::PixelBuffer::create(64, 48);
    heldConnection->uploadFromBuffer(*buffer);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
