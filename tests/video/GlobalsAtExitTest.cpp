// A host that keeps the library's objects in variables of its own, destroyed when the process ends
// after everything the library made for itself: a receiving stream and a logged-in control
// connection (its keep-alive running), each in a namespace-scope variable. The process is the helper
// program GlobalsAtExitHelper, run against the simulated server; it must end cleanly, by returning
// from main and by calling exit (from main, from a task of the main loop, from a stream's frame
// callback on the main loop), over HTTP and HTTPS. An exit on the main loop lets go of the upload
// stream's session on the main loop, after the library's process-wide objects had their turn at
// exit. Under a sanitizer, anything the destruction touched after it was gone ends the helper with a
// report and a failing status.

#include "support/ChildProcess.h"
#include "support/StandardServer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qvsdk::test {
namespace {

struct ExitCase {
    const char* name;
    bool secure;
    const char* ending;      // "return" from main, "exit" from main, "loop-exit" from a main-loop task,
                             // "frame-exit" from the frame callback
    const char* connection;  // a connection of the host's "own", or the façade's "shared" one
};

void PrintTo(const ExitCase& row, std::ostream* out) { *out << row.name; }

class GlobalsAtExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(GlobalsAtExitTest, EndsCleanlyWhileAStreamReceivesAndTheKeepAliveRuns) {
    const ExitCase& row = GetParam();
    StandardServer server(StandardServer::Options{.secure = row.secure});
    server.start();

    ChildProcess helper(QVSDK_GLOBALS_AT_EXIT_HELPER, {server.commandURL(), row.ending, row.connection});
    ASSERT_TRUE(helper.started());
    const auto status = helper.wait();
    ASSERT_TRUE(status) << "the helper did not end";
    EXPECT_EQ(*status, 0) << helper.errors();
    EXPECT_EQ(helper.output(), "frames\n") << helper.errors();
    EXPECT_EQ(helper.errors().find("Sanitizer"), std::string::npos) << helper.errors();
    server.stop();
}

INSTANTIATE_TEST_SUITE_P(Endings, GlobalsAtExitTest,
                         testing::Values(ExitCase{"HttpReturn", false, "return", "own"},
                                         ExitCase{"HttpExit", false, "exit", "own"},
                                         ExitCase{"HttpsReturn", true, "return", "own"},
                                         ExitCase{"HttpsExit", true, "exit", "own"},
                                         ExitCase{"SharedHttpReturn", false, "return", "shared"},
                                         ExitCase{"SharedHttpsExit", true, "exit", "shared"},
                                         ExitCase{"HttpLoopExit", false, "loop-exit", "own"},
                                         ExitCase{"HttpsLoopExit", true, "loop-exit", "own"},
                                         ExitCase{"SharedHttpLoopExit", false, "loop-exit", "shared"},
                                         ExitCase{"SharedHttpsLoopExit", true, "loop-exit", "shared"},
                                         ExitCase{"HttpFrameExit", false, "frame-exit", "own"},
                                         ExitCase{"HttpsFrameExit", true, "frame-exit", "own"},
                                         ExitCase{"SharedHttpsFrameExit", true, "frame-exit", "shared"}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvsdk::test
