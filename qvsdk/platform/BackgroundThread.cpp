#include "qvsdk/platform/BackgroundThread.h"

#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/ProcessWide.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qvsdk {

namespace {

/// Set once, when the threads are joined at exit; constant-initialised, so that it can be read at
/// any moment of the process's life.
std::atomic<bool> exiting{false};

/// How often a wait for the main loop looks whether the process began to exit.
constexpr auto kExitCheckInterval = std::chrono::milliseconds(20);

/// The background threads. Made after everything a background task may use, and therefore
/// destroyed before it: its destructor, at exit, tells the tasks to end and joins them.
class BackgroundThreads {
public:
    static BackgroundThreads& shared() {
        static BackgroundThreads threads;
        return threads;
    }

    BackgroundThreads() {
        RunLoop::main();
        detail::prepareConsoleForBackgroundThreads();
        detail::prepareHttpForBackgroundThreads();
    }

    ~BackgroundThreads() {
        std::map<std::uint64_t, std::thread> running;
        {
            std::lock_guard lock(mutex_);
            exiting.store(true);
            running = std::move(threads_);
        }
        for (auto& [id, thread] : running) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // a task that ended the process itself
            } else {
                thread.join();
            }
        }
    }

    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    bool start(std::function<void()> task) {
        std::vector<std::thread> ended;
        bool started = false;
        {
            std::lock_guard lock(mutex_);
            // Threads whose task has ended are joined here, outside the lock, rather than left to
            // pile up until exit.
            for (const std::uint64_t id : ended_) {
                if (auto found = threads_.find(id); found != threads_.end()) {
                    ended.push_back(std::move(found->second));
                    threads_.erase(found);
                }
            }
            ended_.clear();
            if (!exiting.load()) {
                const std::uint64_t id = nextID_++;
                try {
                    // The thread reports its end under the lock held here, so not before it is listed.
                    threads_.emplace(id, std::thread([this, id, task = std::move(task)] {
                                         task();
                                         std::lock_guard endLock(mutex_);
                                         ended_.push_back(id);
                                     }));
                    started = true;
                } catch (const std::system_error&) {
                }
            }
        }
        for (auto& thread : ended) {
            thread.join();
        }
        return started;
    }

private:
    std::mutex mutex_;  // guards the members below
    std::map<std::uint64_t, std::thread> threads_;
    std::vector<std::uint64_t> ended_;
    std::uint64_t nextID_ = 0;
};

}  // namespace

bool performInBackground(std::function<void()> task) { return BackgroundThreads::shared().start(std::move(task)); }

bool backgroundTasksShouldEnd() { return exiting.load(); }

bool performOnMainLoopAndWait(std::function<void()> task) {
    if (RunLoop::main().isCurrent()) {
        task();
        return true;
    }
    // A task the loop drops unrun releases the promise, which ends the wait as well.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    RunLoop::main().post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    while (ran.wait_for(kExitCheckInterval) != std::future_status::ready) {
        if (exiting.load()) {
            return false;
        }
    }
    try {
        ran.get();
        return true;
    } catch (const std::future_error&) {
        return false;  // the loop went without running it
    }
}

}  // namespace qvsdk
