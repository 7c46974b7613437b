#include "qvsdk/platform/detail/BackgroundThread.h"

#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/ProcessWide.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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

/// How long a thread whose task has ended waits for the next one before it ends too.
constexpr auto kParkedThreadLife = std::chrono::seconds(10);

/// The background threads. A thread whose task has ended waits a while for the next task: a camera
/// uploading frame after frame keeps one thread busy rather than starting one per frame, which on a
/// busy machine waits for the scheduler far longer than a thread that is woken.
///
/// Made once and never destroyed: library objects a host keeps in variables destroyed at exit may
/// still hand it a task then (an upload session let go of on the main loop), and are refused. Its
/// threads, though, end at exit before anything they use goes: see `shared()`.
class BackgroundThreads {
public:
    static BackgroundThreads& shared() {
        static BackgroundThreads* const threads = new BackgroundThreads();
        // Made after everything a background task may use (the constructor makes those), and
        // therefore destroyed before it: at exit it tells the tasks to end and joins every thread.
        static const EndAtExit end{*threads};
        return *threads;
    }

    BackgroundThreads() {
        RunLoop::main();
        detail::prepareConsoleForBackgroundThreads();
        detail::prepareHttpForBackgroundThreads();
    }

    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    bool start(std::function<void()> task) {
        std::vector<std::thread> ended;
        bool started = false;
        {
            std::lock_guard lock(mutex_);
            // Threads that have ended are joined here, outside the lock, rather than left to pile
            // up until exit.
            for (const std::uint64_t id : ended_) {
                if (auto found = threads_.find(id); found != threads_.end()) {
                    ended.push_back(std::move(found->second));
                    threads_.erase(found);
                }
            }
            ended_.clear();
            if (exiting.load()) {
                // refused
            } else if (parked_ > 0) {
                --parked_;  // the task is that thread's now
                tasks_.push_back(std::move(task));
                started = true;
            } else {
                const std::uint64_t id = nextID_++;
                try {
                    threads_.emplace(id, std::thread([this, id, first = std::move(task)]() mutable {
                                         work(id, std::move(first));
                                     }));
                    started = true;
                } catch (const std::system_error&) {
                }
            }
        }
        if (started) {
            wake_.notify_one();
        }
        for (auto& thread : ended) {
            thread.join();
        }
        return started;
    }

private:
    /// Ends the threads when the process exits.
    struct EndAtExit {
        BackgroundThreads& threads;
        ~EndAtExit() { threads.end(); }
    };

    /// Tells the tasks to end and joins every thread; from then on every start is refused.
    void end() {
        std::map<std::uint64_t, std::thread> running;
        {
            std::lock_guard lock(mutex_);
            exiting.store(true);
            running = std::move(threads_);
        }
        wake_.notify_all();
        for (auto& [id, thread] : running) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // a task that ended the process itself
            } else {
                thread.join();
            }
        }
    }

    /// Runs `task`, then each task handed to this thread while it is parked, until none comes for
    /// `kParkedThreadLife` or the process exits.
    void work(std::uint64_t id, std::function<void()> task) {
        for (;;) {
            task();
            task = nullptr;  // what the task held goes now, not when the next one comes
            std::unique_lock lock(mutex_);
            ++parked_;
            wake_.wait_for(lock, kParkedThreadLife, [&] { return !tasks_.empty() || exiting.load(); });
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
                continue;
            }
            // Nothing came in time, or the process is exiting: the thread ends, and the next start
            // (or the exit) joins it.
            --parked_;
            ended_.push_back(id);
            return;
        }
    }

    std::mutex mutex_;  // guards the members below
    std::condition_variable wake_;
    std::map<std::uint64_t, std::thread> threads_;
    std::vector<std::uint64_t> ended_;
    std::deque<std::function<void()>> tasks_;  // handed to parked threads, not yet taken
    std::size_t parked_ = 0;                   // parked threads that no queued task is meant for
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
