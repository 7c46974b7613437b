#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qvsdk::tools {

struct DemoOptions {
    /// The server's command endpoint; none starts the simulated server in the process.
    std::optional<std::string> url;
    std::optional<std::string> user;
    std::optional<std::string> password;
    /// The second-step PIN; none asks on the terminal when the server wants one.
    std::optional<std::string> pin;
    /// Trust the server's certificate without asking.
    bool trust = false;
    /// The simulated server speaks HTTP rather than HTTPS.
    bool plainHttp = false;
    std::filesystem::path pictures = "qvsdk-demo-pictures";
    /// How long each stream runs.
    int seconds = 3;
    bool verbose = false;
};

/// Runs the demo; returns the exit code: 0 when every step worked, 1 after the one-line error, 130
/// after Ctrl-C (SIGINT) or SIGTERM, once the session is disconnected.
int runDemo(const DemoOptions& options);

}  // namespace qvsdk::tools
