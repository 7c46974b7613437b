// qvsdk-demo: drives the library through its façade as an application would.
//
// Without --url it starts the simulated mobile server in this process and uses it; with --url,
// --user and --password it talks to a real server. Errors end the program with one line on
// standard error and a non-zero exit; the library's own log lines show only with --verbose.

#include "Demo.h"
#include "support/CameraPictures.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using qvsdk::tools::DemoOptions;

// Printed to standard output by --help, after which the program exits with status 0; every other
// path that ends early prints one line through usageError instead.
constexpr std::string_view kUsage = R"(usage: qvsdk-demo [--url URL --user NAME [--password PASSWORD]] [--pin PIN] [--trust]
                  [--http] [--out DIR] [--seconds N] [--verbose]

Connects to a mobile server and logs in, lists its cameras, views, outputs and events and alarms,
acknowledges an alarm and disconnects. Without --url it starts the simulated mobile server in this
process (HTTPS with a certificate made at start, or HTTP with --http) and logs in as "operator".

  --url URL            the server's command endpoint, e.g.
                       https://vms.example.org:8081/QuorvelMobile/Communication
  --user NAME          user name (default with the simulated server: operator)
  --password PASSWORD  password (default with the simulated server: the user's; with --url, asked
                       on the terminal without echo when not given, which keeps it out of the
                       process list)
  --pin PIN            second-step PIN, when the server asks for one (default: ask on the terminal)
  --trust              trust the server's certificate without asking (default: show its SHA-256
                       fingerprint and ask)
  --http               the simulated server speaks plain HTTP
  --out DIR            where the pictures go (default: qvsdk-demo-pictures)
  --seconds N          how long each stream runs (default: 3)
  --verbose            show the library's log lines
  --help               this text
)";

// Reports on standard error and ends with status 2, which sets argument mistakes apart from the
// demo's own failures; being noreturn, its callers need no error path after the call.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "qvsdk-demo: " << message << " (see --help)\n";
    std::exit(2);
}

// Arguments are read left to right, and a repeated option overwrites the earlier value.
// Combinations are checked only after the loop, so the order of the flags does not matter.
DemoOptions parse(int argc, char** argv) {
    DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Consumes the next argument by advancing i, so the loop skips the value; an option given
        // as the last argument, with nothing after it, is a usage error.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usageError(std::string(argument) + " needs a value");
            }
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (argument == "--url") {
            options.url = value();
        } else if (argument == "--user") {
            options.user = value();
        } else if (argument == "--password") {
            options.password = value();
        } else if (argument == "--pin") {
            options.pin = value();
        } else if (argument == "--trust") {
            options.trust = true;
        } else if (argument == "--http") {
            options.plainHttp = true;
        } else if (argument == "--out") {
            options.pictures = value();
        } else if (argument == "--seconds") {
            const std::string text = value();
            char* end = nullptr;
            // Base 10; end must reach the terminator, so "3s" is rejected. "0" and "601" fail the
            // range, "600" passes, and an overflowing number comes back as LONG_MAX and fails the
            // range as well.
            const long seconds = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || seconds < 1 || seconds > 600) {
                usageError("--seconds takes a number from 1 to 600");
            }
            options.seconds = static_cast<int>(seconds);
        } else if (argument == "--verbose" || argument == "-v") {
            options.verbose = true;
        } else {
            usageError("unknown argument " + std::string(argument));
        }
    }
    // Without --url the simulated server supplies the user; with a real server there is no
    // default.
    if (options.url && !options.user) {
        usageError("--url needs --user");
    }
    // With --url the scheme comes from the URL itself, so --http would have nothing to change.
    if (options.url && options.plainHttp) {
        usageError("--http is for the simulated server; give the scheme in --url");
    }
    return options;
}

}  // namespace

// A usage error or --help never reaches runDemo, because parse exits first. Once runDemo returns,
// the fonts are released whatever the status, and that status becomes the exit code.
int main(int argc, char** argv) {
    const int status = qvsdk::tools::runDemo(parse(argc, argv));
    qvsdk::test::CameraPictures::releaseFonts();
    return status;
}
