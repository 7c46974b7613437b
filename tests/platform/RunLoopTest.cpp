/*
 * Tests RunLoop, a task queue with timers that runs posted work on whichever thread drives it
 * through poll, run, runFor or runUntil. Most tests make their own loop, so queued tasks and
 * timers do not carry over to other tests; only current() is compared with the main loop. They
 * cover the order of posted tasks, posting from another thread, one-shot and repeating timers and
 * who keeps them alive, stop, and postAndWait both from another thread and from the loop's own
 * thread.
 */
#include "qvsdk/platform/RunLoop.h"

#include "support/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

TEST(RunLoopTest, PostedTasksRunInOrderOnPoll) {
    RunLoop loop;
    std::vector<int> order;
    loop.post([&] { order.push_back(1); });
    loop.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    // poll runs what is already queued without waiting, and returns how many tasks ran.
    EXPECT_EQ(loop.poll(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoopTest, TaskPostedFromAnotherThreadRunsOnTheLoopThread) {
    RunLoop loop;
    std::thread::id ranOn;
    // post may be called from any thread; the task runs when this thread next drives the loop
    // inside runUntil.
    std::thread other([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
    EXPECT_TRUE(loop.runUntil([&] { return ranOn != std::thread::id(); }, test::kWaitLimit));
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoopTest, OneShotTimerFiresOnceAndBecomesInvalid) {
    RunLoop loop;
    int fired = 0;
    auto timer = loop.scheduleTimer(1ms, false, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    EXPECT_TRUE(loop.runUntil([&] { return fired == 1; }, test::kWaitLimit));
    // Runs on past the first firing to show that a non-repeating timer does not fire again.
    loop.runFor(10ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopTest, RepeatingTimerRunsUntilInvalidated) {
    RunLoop loop;
    int fired = 0;
    std::shared_ptr<Timer> timer;
    // timer is assigned before any firing, because tasks run only when the loop is driven; that is
    // why the callback can use it.
    timer = loop.scheduleTimer(1ms, true, [&] {
        if (++fired == 3) {
            timer->invalidate();
        }
    });
    EXPECT_TRUE(loop.runUntil([&] { return fired == 3; }, test::kWaitLimit));
    loop.runFor(10ms);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopTest, TimerKeepsRunningWithoutAnOutsideHold) {
    RunLoop loop;
    int fired = 0;
    // Only a weak pointer is kept outside: the loop holds the scheduled timer itself, which keeps
    // it firing.
    std::weak_ptr<Timer> weak = loop.scheduleTimer(1ms, true, [&] { ++fired; });
    EXPECT_TRUE(loop.runUntil([&] { return fired >= 2; }, test::kWaitLimit));
    auto timer = weak.lock();
    ASSERT_TRUE(timer);
    timer->invalidate();
    timer.reset();
    // After invalidation, one poll lets the loop drop its reference; with the local one reset as
    // well, the timer is freed.
    loop.poll();
    EXPECT_TRUE(weak.expired());
}

TEST(RunLoopTest, InvalidatedTimerNeverFires) {
    RunLoop loop;
    bool fired = false;
    auto timer = loop.scheduleTimer(1ms, false, [&] { fired = true; });
    // Invalidating before the loop ever runs cancels the firing altogether.
    timer->invalidate();
    loop.runFor(20ms);
    EXPECT_FALSE(fired);
}

TEST(RunLoopTest, RunUntilGivesUpAtTheLimit) {
    RunLoop loop;
    EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
}

TEST(RunLoopTest, StopEndsRun) {
    RunLoop loop;
    bool after = false;
    loop.post([&] { loop.stop(); });
    // run blocks until a task calls stop; the loop can still be polled afterwards.
    loop.run();
    loop.post([&] { after = true; });
    loop.poll();
    EXPECT_TRUE(after);
}

TEST(RunLoopTest, CurrentIsTheRunningLoop) {
    RunLoop loop;
    RunLoop* seen = nullptr;
    loop.post([&] { seen = &RunLoop::current(); });
    loop.poll();
    EXPECT_EQ(seen, &loop);
    // Outside any running loop, current() is the main loop.
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
}

TEST(RunLoopTest, PostAndWaitFromAnotherThreadWaitsForTheLoop) {
    RunLoop loop;
    std::thread::id ranOn;
    int value = 0;
    std::atomic<bool> returned{false};
    int seenAfterReturn = -1;
    std::thread other([&] {
        // postAndWait blocks the other thread until the task has run on the loop thread, so the
        // value written in the task is visible once it returns.
        loop.postAndWait([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        seenAfterReturn = value;
        returned = true;
    });
    // Driving the loop here is what runs the posted task; otherwise the other thread would wait
    // until the limit.
    EXPECT_TRUE(loop.runUntil([&] { return returned.load(); }, test::kWaitLimit));
    other.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seenAfterReturn, 42);
}

TEST(RunLoopTest, PostAndWaitOnTheLoopsOwnThreadRunsAtOnce) {
    RunLoop outer;
    RunLoop inner;
    std::vector<std::string> order;
    outer.post([&] {
        EXPECT_TRUE(outer.isCurrent());
        EXPECT_FALSE(inner.isCurrent());
        // On the loop's own thread postAndWait runs the task at once; queueing it would leave this
        // thread waiting on itself.
        outer.postAndWait([&] { order.push_back("direct"); });
        // Also while this thread runs another loop inside one of the outer loop's tasks.
        inner.post([&] {
            // Still current inside inner's task, because that task runs within outer's task on the
            // same thread.
            EXPECT_TRUE(outer.isCurrent());
            outer.postAndWait([&] { order.push_back("nested"); });
        });
        inner.poll();
        order.push_back("after");
    });
    outer.poll();
    // Both postAndWait calls finished their work before the outer task went on to "after".
    EXPECT_EQ(order, (std::vector<std::string>{"direct", "nested", "after"}));
    EXPECT_FALSE(outer.isCurrent());
}

}  // namespace
}  // namespace qvsdk
