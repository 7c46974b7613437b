/*
 * Runs a test program through posix_spawn with standard output and error on two pipes, reading
 * them from the parent. `readLine` buffers standard output in `output_` and cuts it at line ends.
 * `wait` drains both pipes into `output_` and `errors_`, then reaps the child and records its
 * status in `status_`. The destructor checks `status_` and kills and reaps a child whose status
 * was never recorded.
 */
#include "support/ChildProcess.h"

#include "support/MainLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace qvsdk::test {

// Prepends `program` to `arguments` and delegates, so `program` becomes argv[0] and the path that
// is spawned.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : ChildProcess([&] {
          std::vector<std::string> all = {program};
          all.insert(all.end(), arguments.begin(), arguments.end());
          return all;
      }()) {}

ChildProcess::ChildProcess(std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    // On failure nothing is started and `pid_` stays -1, so `started` reports false.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null, so a child that reads input sees end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Close-on-exec keeps the pipe ends themselves from surviving the exec, while the copies dup2
    // makes on descriptors 1 and 2 stay open in the child.
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // posix_spawn does not search PATH, so `argv[0]` must be a path to the program.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that reading reaches end of file once the child's copies
    // are closed.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

std::optional<std::string> ChildProcess::readLine() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (true) {
        // A line already buffered is returned without reading; text after the last line end stays
        // in `output_` for the next call.
        if (const auto end = output_.find('\n'); end != std::string::npos) {
            std::string line = output_.substr(0, end);
            output_.erase(0, end + 1);
            return line;
        }
        if (!readSome(out_, output_, deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::wait() {
    // `wait` uses its own limit of 240 seconds, longer than `kWaitLimit`.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // Both pipes at once: a child that fills one while the other is read would wait for ever.
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // poll skips an entry with a negative descriptor, so a closed pipe is no longer watched.
        pollfd ready[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
        if (poll(ready, 2, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::array<char, 4096> buffer{};
        for (int i = 0; i < 2; ++i) {
            if (ready[i].revents == 0) {
                continue;
            }
            const ssize_t count = read(ready[i].fd, buffer.data(), buffer.size());
            // End of file or a read error marks that pipe closed; a hang-up also shows up as
            // readable and ends here.
            if (count <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
            } else {
                (i == 0 ? output_ : errors_).append(buffer.data(), static_cast<std::size_t>(count));
            }
        }
    }
    if (outOpen || errOpen) {
        // Not done within the limit: it is ended, and reported as not having ended.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        return std::nullopt;
    }
    int status = 0;
    // A failed waitpid leaves `status_` empty, so the destructor still kills the pid.
    if (waitpid(pid_, &status, 0) != pid_) {
        return std::nullopt;
    }
    // A child ended by SIGTERM, signal 15, reports 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void ChildProcess::signal(int number) { kill(pid_, number); }

bool ChildProcess::readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // An expired deadline returns false without polling; otherwise poll waits at most the
    // milliseconds left.
    if (left.count() <= 0) {
        return false;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    std::array<char, 4096> buffer{};
    // Each call reads at most 4096 bytes, so callers loop.
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count <= 0) {
        return false;
    }
    into.append(buffer.data(), static_cast<std::size_t>(count));
    return true;
}

}  // namespace qvsdk::test
