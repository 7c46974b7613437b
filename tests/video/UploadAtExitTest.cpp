// A process that ends while an upload is in flight: the upload's thread is waited for before the
// process destroys what it uses, and reports nothing. The process is the helper program
// UploadAtExitHelper; this test is its server, on a bare socket, and holds the answer back until
// the process has begun to exit. Run under AddressSanitizer, a thread that touched the destroyed
// main loop would end the helper with a report.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

extern char** environ;

namespace qvsdk::test {
namespace {

using namespace std::chrono_literals;

/// Waits, at most `limit`, until `fd` can be read; false when the limit passed first.
bool readable(int fd, std::chrono::milliseconds limit) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
}

/// Reads what is there (at least one byte, or the end); the bytes read, empty at the end or on error.
std::string readSome(int fd) {
    char bytes[4096];
    const ssize_t size = ::read(fd, bytes, sizeof bytes);
    return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

TEST(UploadAtExitTest, UploadInFlightAtExitIsWaitedForAndReportsNothing) {
    // The server: a listening socket on an ephemeral port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // The program, with pipes for its standard input and output.
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string program = QVSDK_UPLOAD_AT_EXIT_HELPER;
    std::string videoID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    char* arguments[] = {program.data(), const_cast<char*>(port.c_str()), videoID.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);

    // The upload arrives; its head is read, its answer held back.
    ASSERT_TRUE(readable(listener, 60s)) << "no upload arrived";
    const int upload = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(upload, 0);
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && readable(upload, 60s)) {
        const std::string more = readSome(upload);
        if (more.empty()) {
            break;
        }
        request += more;
    }
    EXPECT_TRUE(request.starts_with("POST /QuorvelMobile/Video/" + videoID)) << request;

    // The program returns from main; once it is exiting, the answer goes out.
    ASSERT_EQ(::write(toChild[1], "go\n", 3), 3);
    std::string output;
    while (output.find("exiting\n") == std::string::npos && readable(fromChild[0], 60s)) {
        const std::string more = readSome(fromChild[0]);
        if (more.empty()) {
            break;
        }
        output += more;
    }
    ASSERT_TRUE(output.ends_with("exiting\n")) << output;
    const std::string answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(upload, answer.data(), answer.size(), MSG_NOSIGNAL);

    // It ends by itself, without a sanitizer's report or a thread left behind.
    while (readable(fromChild[0], 60s)) {
        const std::string more = readSome(fromChild[0]);
        if (more.empty()) {
            break;
        }
        output += more;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(output.ends_with("exiting\n")) << "nothing after the exit began: " << output;

    ::close(upload);
    ::close(listener);
    ::close(toChild[1]);
    ::close(fromChild[0]);
}

}  // namespace
}  // namespace qvsdk::test
