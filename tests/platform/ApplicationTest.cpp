/*
 * Checks the shared application's network-activity indicator. A handler installed on it hears
 * every set of the visible flag, including sets that leave the flag unchanged, and runs only after
 * the new value is stored. Installing a handler returns the one it replaces. The fixture takes the
 * real handler out around each test and puts it and the flag back afterwards.
 */
#include "qvsdk/platform/Application.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvsdk {
namespace {

/// Leaves the shared application as it found it.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedVisible_ = Application::shared().isNetworkActivityIndicatorVisible();
        // Installing nullptr hands back the handler already there, so each test starts with none
        // and the saved one returns in TearDown.
        savedHandler_ = Application::shared().setNetworkActivityIndicatorHandler(nullptr);
    }
    void TearDown() override {
        // The handler is cleared before the flag is restored. The restore then reaches neither the
        // test's handler, whose captured locals are gone by now, nor the saved one.
        Application::shared().setNetworkActivityIndicatorHandler(nullptr);
        Application::shared().setNetworkActivityIndicatorVisible(savedVisible_);
        Application::shared().setNetworkActivityIndicatorHandler(savedHandler_);
    }

private:
    bool savedVisible_ = false;
    Application::NetworkActivityIndicatorHandler savedHandler_;
};

TEST_F(ApplicationTest, HandlerHearsEverySetAlsoWhenUnchangedAndStateIsReadable) {
    auto& application = Application::shared();
    // This is set before the handler exists, so the starting state is known and this call is not
    // recorded.
    application.setNetworkActivityIndicatorVisible(false);
    std::vector<bool> calls;
    std::vector<bool> stateSeenByHandler;
    application.setNetworkActivityIndicatorHandler([&](bool visible) {
        calls.push_back(visible);
        stateSeenByHandler.push_back(Application::shared().isNetworkActivityIndicatorVisible());
    });

    application.setNetworkActivityIndicatorVisible(true);
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
    application.setNetworkActivityIndicatorVisible(true);
    application.setNetworkActivityIndicatorVisible(false);
    EXPECT_FALSE(application.isNetworkActivityIndicatorVisible());
    application.setNetworkActivityIndicatorVisible(false);

    EXPECT_EQ(calls, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(stateSeenByHandler, calls) << "the handler runs after the state is stored";
}

TEST_F(ApplicationTest, ReplacingTheHandlerReturnsThePreviousOneAndAnEmptyOneStopsCalls) {
    auto& application = Application::shared();
    int firstCalls = 0;
    application.setNetworkActivityIndicatorHandler([&](bool) { ++firstCalls; });
    // The handler installed just above comes back as previous and still works when called
    // directly.
    auto previous = application.setNetworkActivityIndicatorHandler(nullptr);
    ASSERT_TRUE(previous);
    previous(true);
    EXPECT_EQ(firstCalls, 1);

    application.setNetworkActivityIndicatorVisible(true);
    // With no handler installed, setting the flag reaches nobody and the count stays at 1.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_TRUE(application.isNetworkActivityIndicatorVisible());
}

}  // namespace
}  // namespace qvsdk
