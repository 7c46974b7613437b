#include "qvsdk/platform/RunLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <future>
#include <optional>

namespace qvsdk {

namespace asio = boost::asio;

namespace {
thread_local RunLoop* currentLoop = nullptr;

/// Marks `loop` as the calling thread's current loop while it runs.
class CurrentScope {
public:
    explicit CurrentScope(RunLoop* loop) : previous_(currentLoop) { currentLoop = loop; }
    ~CurrentScope() { currentLoop = previous_; }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

private:
    RunLoop* previous_;
};
}  // namespace

struct QVSDK_NO_EXPORT RunLoop::Impl {
    asio::io_context context{1};
};

struct QVSDK_NO_EXPORT Timer::Impl {
    explicit Impl(asio::io_context& context) : timer(context) {}
    asio::steady_timer timer;
};

Timer::Timer(RunLoop& loop, Duration interval, bool repeats, std::function<void()> task)
    : impl_(std::make_unique<Impl>(loop.context())),
      interval_(std::max(interval, Duration::zero())),
      repeats_(repeats),
      task_(std::move(task)) {}

Timer::~Timer() = default;

void Timer::arm() {
    impl_->timer.expires_after(interval_);
    // The pending wait holds the timer, as a run loop holds its scheduled timers.
    impl_->timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || !self->valid_) {
            return;
        }
        if (!self->repeats_) {
            self->valid_ = false;
        }
        // The task may invalidate the timer or drop the last outside hold; `self` keeps it alive.
        auto task = self->task_;
        if (task) {
            task();
        }
        if (self->repeats_ && self->valid_) {
            self->arm();
        } else {
            self->task_ = nullptr;
        }
    });
}

void Timer::invalidate() {
    if (!valid_) {
        return;
    }
    valid_ = false;
    impl_->timer.cancel();
    task_ = nullptr;
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    // Made once and never destroyed: a host may keep the library's objects (a stream, a connection
    // with its timers) in variables of its own that are destroyed at exit, in any order, and their
    // sockets and timers still need the loop then.
    static RunLoop* const loop = new RunLoop();
    return *loop;
}

RunLoop& RunLoop::current() { return currentLoop ? *currentLoop : main(); }

asio::io_context& RunLoop::context() { return impl_->context; }

void RunLoop::post(Task task) { asio::post(impl_->context, std::move(task)); }

void RunLoop::postAndWait(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    // A task the loop drops unrun releases the promise, which ends the wait as well.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([task = std::move(task), done]() {
        task();
        done->set_value();
    });
    ran.wait();
}

bool RunLoop::isCurrent() const { return impl_->context.get_executor().running_in_this_thread(); }

std::shared_ptr<Timer> RunLoop::scheduleTimer(Duration interval, bool repeats, Task task) {
    std::shared_ptr<Timer> timer(new Timer(*this, interval, repeats, std::move(task)));
    timer->arm();
    return timer;
}

void RunLoop::run() {
    CurrentScope scope(this);
    auto guard = asio::make_work_guard(impl_->context);
    impl_->context.restart();
    impl_->context.run();
}

std::size_t RunLoop::runFor(Duration duration) {
    CurrentScope scope(this);
    auto guard = asio::make_work_guard(impl_->context);
    impl_->context.restart();
    return impl_->context.run_for(duration);
}

std::size_t RunLoop::poll() {
    CurrentScope scope(this);
    impl_->context.restart();
    return impl_->context.poll();
}

void RunLoop::stop() { impl_->context.stop(); }

bool RunLoop::runUntil(const std::function<bool()>& condition, Duration limit) {
    CurrentScope scope(this);
    auto guard = asio::make_work_guard(impl_->context);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    impl_->context.restart();
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const Duration slice = std::min<Duration>(deadline - now, std::chrono::milliseconds(20));
        impl_->context.run_one_for(slice);
        if (impl_->context.stopped()) {
            impl_->context.restart();
        }
    }
    return true;
}

}  // namespace qvsdk
