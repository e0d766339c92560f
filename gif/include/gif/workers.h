// A small pool of threads that run tasks in the order they were handed in.
// The animation gives each re-encoded frame to it and writes the results in
// turn; see animation.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "flipreel/flipreel.h"

namespace flipreel {

// A future that is ready with value: what a task hands on when the value
// is known at once.
template <typename T>
std::shared_future<T> Ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future().share();
}

// What a job handed to the workers shares with the thread that takes it back
// in turn: whether its work is to be skipped, and when it is over (the
// worker sets done whatever happened).
struct JobEnd {
    std::atomic<bool> cancelled{false};
    std::promise<void> done;
    std::future<void> finished = done.get_future();
};

// Jobs in progress, oldest first; each holds its JobEnd as end.
template <typename Job>
using JobQueue = std::deque<std::unique_ptr<Job>>;

// Has every job skip the work it has not begun.
template <typename Job>
void CancelJobs(JobQueue<Job>& jobs) {
    for (auto& job : jobs) job->end.cancelled = true;
}

// Cancels every job, waits until none runs and empties the queue.
template <typename Job>
void AbandonJobs(JobQueue<Job>& jobs) {
    CancelJobs(jobs);
    for (auto& job : jobs) job->end.finished.wait();
    jobs.clear();
}

// Takes the oldest job out of the queue once it is over.
template <typename Job>
std::unique_ptr<Job> TakeOldest(JobQueue<Job>& jobs) {
    std::unique_ptr<Job> job = std::move(jobs.front());
    jobs.pop_front();
    job->end.finished.wait();
    return job;
}

// The threads to start when threads are asked for: one per core this
// process may run on for 0, never more than kMaxThreads.
int ThreadCount(int asked);

class Workers {
public:
    // Starts up to threads threads (fewer when the system refuses more; none
    // at all leaves the pool empty, see size).
    explicit Workers(int threads);
    // Runs no task still waiting; waits for those running.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // The threads running.
    int size() const { return static_cast<int>(threads_.size()); }

    // Queues a task. Tasks start in the order they were queued, so a task may
    // wait for one queued before it.
    void Run(std::function<void()> task);

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace flipreel
