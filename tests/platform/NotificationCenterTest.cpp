/*
 * Checks that NotificationCenter delivers posts later, on the main RunLoop, to the observers of
 * the posted name. Delivery follows each thread's post order and, for one notification,
 * registration order. An ObserverToken ends its registration when it is reset, removed, destroyed
 * or assigned over, including between post and delivery. deliverPending is the sync point every
 * test uses: deliveries keep post order, so once its marker arrives everything posted earlier has
 * been delivered or dropped. Observers capture test locals by reference, so each test flushes
 * pending deliveries before reading its counts.
 */
#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/RunLoop.h"

#include "support/MainLoop.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

/// Runs the main loop until everything posted to `center` before this call has been delivered:
/// deliveries happen in post order, so a marker posted now arrives after all of them.
void deliverPending(NotificationCenter& center) {
    bool marked = false;
    // The token must live until the run below ends: dropping it would remove the marker's
    // observer, so `marked` would never be set and runUntil would wait out test::kWaitLimit.
    auto token = center.addObserver("marker", [&](const Notification&) { marked = true; });
    center.post("marker");
    // A failed ASSERT here returns only from this helper, and the calling test then goes on to its
    // own checks.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return marked; }, test::kWaitLimit));
}

TEST(NotificationCenterTest, PostQueuesDeliveryOntoTheLoopWithNameAndSender) {
    NotificationCenter center;
    auto sender = std::make_shared<int>(7);
    std::vector<Notification> received;
    auto token = center.addObserver("changed", [&](const Notification& n) { received.push_back(n); });

    center.post("changed", sender);
    EXPECT_TRUE(received.empty()) << "delivery must wait for the loop, also on the posting thread";

    // runUntil stops at the first delivery; deliverPending then flushes anything queued after it,
    // so a duplicate delivery would show in the size check.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !received.empty(); }, test::kWaitLimit));
    deliverPending(center);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].name, "changed");
    EXPECT_EQ(received[0].sender, sender);
}

TEST(NotificationCenterTest, ObserversGetOnlyTheirNameInRegistrationOrderFromAnySender) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto first = center.addObserver("a", [&](const Notification&) { calls.push_back("first a"); });
    auto other = center.addObserver("b", [&](const Notification&) { calls.push_back("b"); });
    auto second = center.addObserver("a", [&](const Notification&) { calls.push_back("second a"); });

    center.post("a", std::make_shared<int>(1));
    center.post("a");  // no sender
    deliverPending(center);
    // Two posts times two observers of "a" give four calls in registration order; the "b" observer
    // gets none, and the post without a sender is delivered like the one with a sender.
    EXPECT_EQ(calls, (std::vector<std::string>{"first a", "second a", "first a", "second a"}));
}

TEST(NotificationCenterTest, PostsFromOtherThreadsAreDeliveredOnTheLoopThreadInOrder) {
    NotificationCenter center;
    constexpr int threads = 4;
    constexpr int perThread = 50;
    std::map<int, std::vector<int>> bySender;
    bool offLoopThread = false;
    int received = 0;
    // The test body runs on the thread that runs the main loop, so this id stands for the loop
    // thread.
    const auto loopThread = std::this_thread::get_id();
    auto token = center.addObserver("tick", [&](const Notification& n) {
        offLoopThread = offLoopThread || std::this_thread::get_id() != loopThread;
        // Every "tick" in this test is posted with a std::pair<int, int> sender, so the cast
        // holds; the pair is the posting thread and its index.
        const auto [thread, index] = *std::static_pointer_cast<std::pair<int, int>>(n.sender);
        bySender[thread].push_back(index);
        ++received;
    });

    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&center, t] {
            for (int i = 0; i < perThread; ++i) {
                center.post("tick", std::make_shared<std::pair<int, int>>(t, i));
            }
        });
    }
    // The loop runs while the posters are still posting. The joins come before ASSERT_TRUE because
    // a failed ASSERT would return with joinable threads, whose destructors call std::terminate.
    const bool all = RunLoop::main().runUntil([&] { return received == threads * perThread; }, test::kWaitLimit);
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(all);
    EXPECT_FALSE(offLoopThread);
    // Order is only required within one posting thread: each thread's indices must arrive as 0 to
    // 49, while the threads may interleave.
    std::vector<int> expected(perThread);
    for (int i = 0; i < perThread; ++i) {
        expected[i] = i;
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(bySender[t], expected) << "thread " << t;
    }
}

TEST(NotificationCenterTest, ObserverRemovedBeforeDeliveryIsNotCalled) {
    enum class Removal { reset, removeObserver, tokenDestroyed };
    for (Removal removal : {Removal::reset, Removal::removeObserver, Removal::tokenDestroyed}) {
        NotificationCenter center;
        int calls = 0;
        // The token is held in an optional so the tokenDestroyed case can destroy it outright.
        std::optional<NotificationCenter::ObserverToken> token =
            center.addObserver("gone", [&](const Notification&) { ++calls; });
        // The post comes before the removal, so the delivery is already queued when the
        // registration ends.
        center.post("gone");
        switch (removal) {
            case Removal::reset:
                token->reset();
                EXPECT_FALSE(*token);
                break;
            case Removal::removeObserver:
                center.removeObserver(*token);
                EXPECT_FALSE(*token);
                break;
            case Removal::tokenDestroyed:
                token.reset();
                break;
        }
        deliverPending(center);
        EXPECT_EQ(calls, 0) << "removal " << static_cast<int>(removal);
    }
}

TEST(NotificationCenterTest, ObjectThatDiesWithItsTokenIsNeverCalled) {
    struct Watcher {
        explicit Watcher(NotificationCenter& center, int& calls)
            : token(center.addObserver("event", [this](const Notification&) { ++*counter; })), counter(&calls) {}
        NotificationCenter::ObserverToken token;
        int* counter;
    };
    NotificationCenter center;
    int survivorCalls = 0;
    int deadCalls = 0;
    Watcher survivor(center, survivorCalls);
    auto dead = std::make_unique<Watcher>(center, deadCalls);
    center.post("event");
    dead.reset();  // under AddressSanitizer a call into it would be a use after free
    deliverPending(center);
    EXPECT_EQ(survivorCalls, 1);
    EXPECT_EQ(deadCalls, 0);
}

TEST(NotificationCenterTest, ObserverRemovedByAnEarlierObserverOfTheSameNotificationIsNotCalled) {
    NotificationCenter center;
    int laterCalls = 0;
    NotificationCenter::ObserverToken later;
    // Registered first, this observer runs first for the single post and resets `later` before its
    // turn comes.
    auto earlier = center.addObserver("n", [&](const Notification&) { later.reset(); });
    later = center.addObserver("n", [&](const Notification&) { ++laterCalls; });
    center.post("n");
    deliverPending(center);
    EXPECT_EQ(laterCalls, 0);
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileCalled) {
    NotificationCenter center;
    int calls = 0;
    NotificationCenter::ObserverToken token;
    token = center.addObserver("once", [&](const Notification&) {
        ++calls;
        // Resetting its own token inside its call ends the registration, so the second post,
        // already queued, does not reach it and calls stays 1.
        token.reset();
    });
    center.post("once");
    center.post("once");
    deliverPending(center);
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, MovedTokenKeepsTheRegistrationAndAssignmentEndsTheOldOne) {
    NotificationCenter center;
    int firstCalls = 0;
    int secondCalls = 0;
    auto first = center.addObserver("m", [&](const Notification&) { ++firstCalls; });
    // Move construction carries the registration over; the moved-from `first` is not used again.
    NotificationCenter::ObserverToken moved(std::move(first));
    EXPECT_TRUE(moved);
    center.post("m");
    deliverPending(center);
    EXPECT_EQ(firstCalls, 1);

    // Assigning a new registration to `moved` ends the one it held, so this post reaches only the
    // second observer.
    moved = center.addObserver("m", [&](const Notification&) { ++secondCalls; });
    center.post("m");
    deliverPending(center);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
}

TEST(NotificationCenterTest, CentreDestroyedBeforeDeliveryOrBeforeItsTokensIsHarmless) {
    int calls = 0;
    NotificationCenter::ObserverToken token;
    {
        NotificationCenter center;
        // The token outlives its centre: its reset after the centre is destroyed must not touch
        // the centre.
        token = center.addObserver("late", [&](const Notification&) { ++calls; });
        center.post("late");
    }
    token.reset();  // the centre is gone already
    // The queued delivery finds no centre; a marker on the default centre flushes it.
    deliverPending(NotificationCenter::defaultCenter());
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qvsdk
