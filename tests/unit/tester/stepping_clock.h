#pragma once
// A clock that a test steps, for the Read Tag worker: each sleep waits until the test lets it
// end, so a test runs the worker round by round, knows when a round is done (its sleep has
// begun), and never waits a real second. Safe from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/clock.h"

namespace tessaro_test {

class SteppingClock final : public os::Clock {
public:
    void SleepMs(unsigned milliseconds) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const int ticket = started_++;
        sleptMs_ += milliseconds;
        maxSleeping_ = std::max(maxSleeping_, ++sleeping_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_ || ticket < released_; });
        --sleeping_;
    }

    // Waits until `count` sleeps have begun in all. False when they do not come in a time far
    // beyond any round, so that a worker that never gets there fails the test instead of hanging
    // it; no test depends on how long a round takes.
    bool AwaitSleeps(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return started_ >= count; });
    }
    // Ends every sleep begun so far; later ones wait again.
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = started_;
        changed_.notify_all();
    }
    // From now on no sleep waits.
    void RunFree() {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ = true;
        changed_.notify_all();
    }

    int Sleeps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    unsigned long SleptMs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sleptMs_;
    }
    // The most threads that were asleep on this clock at one time.
    int MaxSleeping() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxSleeping_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    int released_ = 0;
    int sleeping_ = 0;
    int maxSleeping_ = 0;
    unsigned long sleptMs_ = 0;
    bool free_ = false;
};

}  // namespace tessaro_test
