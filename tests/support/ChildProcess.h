#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {

/// A program run as a child process with its standard output and error on pipes and its standard
/// input empty. Reads are bounded by `kWaitLimit`; the destructor kills and reaps a child still
/// running.
class ChildProcess {
public:
    /// Runs `program` with `arguments`.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    /// Runs the program `arguments[0]` with the rest as its arguments.
    explicit ChildProcess(std::vector<std::string> arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }

    /// The next line of standard output, without its line end; none when the output ends first or
    /// nothing comes within the limit.
    std::optional<std::string> readLine();

    /// Everything the child still writes on both pipes until it ends, then its exit status (128 plus
    /// the signal's number when a signal ended it; none when it did not end within the limit). The
    /// limit is generous: on a busy machine the demo waits for each stream's first frame up to its
    /// own limit.
    std::optional<int> wait();

    void signal(int number);

    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    /// Appends what `fd` has to `into`; false at its end or at the deadline.
    static bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
    std::optional<int> status_;
};

}  // namespace qvsdk::test
