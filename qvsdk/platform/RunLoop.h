#pragma once

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace qvsdk {

class RunLoop;

/// A one-shot or repeating timer on a run loop. The loop keeps a valid timer alive; `invalidate()`
/// stops it. Use it only from the thread that runs its loop.
class QVSDK_EXPORT Timer : public std::enable_shared_from_this<Timer> {
public:
    /// A time span.
    using Duration = std::chrono::steady_clock::duration;

    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Stops the timer; its task does not run again.
    void invalidate();
    /// True until the timer is invalidated or a one-shot timer has fired.
    bool isValid() const { return valid_; }
    /// The time between runs.
    Duration interval() const { return interval_; }
    /// Whether the timer runs again after each run.
    bool repeats() const { return repeats_; }

private:
    friend class RunLoop;
    struct Impl;
    Timer(RunLoop& loop, Duration interval, bool repeats, std::function<void()> task);
    void arm();

    std::unique_ptr<Impl> impl_;
    Duration interval_;
    bool repeats_;
    bool valid_ = true;
    std::function<void()> task_;
};

/// The main loop: one asio io_context on which replies, handlers, delegate callbacks, timers and
/// stream events run. The host runs it on its main thread (`run()`, `runFor()`) or calls `poll()`
/// from its own loop.
class QVSDK_EXPORT RunLoop {
public:
    /// Work for the loop.
    using Task = std::function<void()>;
    /// A time span.
    using Duration = std::chrono::steady_clock::duration;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    /// The library's main loop, made on first use and never destroyed, so that objects kept until the
    /// process ends can still use it while they are destroyed.
    static RunLoop& main();
    /// The loop running on the calling thread, or the main loop when none is.
    static RunLoop& current();

    /// The Asio `io_context` behind the loop: a host built on Asio may make its own sockets and timers
    /// on it and run it in place of `run()`.
    boost::asio::io_context& context();

    /// Queues a task; it runs on the loop's thread. Safe from any thread.
    void post(Task task);
    /// Runs `task` on the loop's thread and waits until it has run, or until the loop is destroyed
    /// without running it. Called on a thread that is running this loop, runs it at once. Safe from
    /// any thread.
    void postAndWait(Task task);
    /// True when the calling thread is running this loop, also while it runs another loop inside
    /// one of this loop's tasks.
    bool isCurrent() const;

    /// Starts a timer whose task runs after `interval`, and again every `interval` when it repeats.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Task task);

    /// Runs the loop until `stop()` is called.
    void run();
    /// Runs the loop for the given time (or until `stop()`), returns the number of tasks run.
    std::size_t runFor(Duration duration);
    /// Runs the tasks that are ready now without waiting, returns their number.
    std::size_t poll();
    /// Makes `run()` and `runFor()` return as soon as the current task ends. Safe from any thread.
    void stop();

    /// Runs the loop until `condition` holds or `limit` passes; returns whether the condition held.
    bool runUntil(const std::function<bool()>& condition, Duration limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvsdk
