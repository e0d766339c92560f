// A small pool of threads that run tasks in the order they were handed in,
// and the queue of jobs run on it whose results are taken back in the order
// the jobs were queued: the animation's frames (animation.cpp) and the
// palette's first pass (palette_builder.cpp) are made this way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gif/messages.h"
#include "flipreel/flipreel.h"
#include "lzw/lzw.h"

namespace flipreel {

// A future that is ready with value: what a task hands on when the value
// is known at once.
template <typename T>
std::shared_future<T> Ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future().share();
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
    // wait for one queued before it. A task is handed the LZW encoder of the
    // thread that runs it, which keeps its memory from task to task. Unless
    // wake is set, no sleeping thread is woken for it: a thread that is busy
    // takes it after its task, and a sleeping one with the next Wake or Run
    // that wakes. Short tasks are so run in batches, with one wake for
    // several.
    void Run(std::function<void(LzwEncoder&)> task, bool wake = true);

    // Wakes a thread for the tasks queued without waking one; called before
    // waiting for any of them.
    void Wake();

private:
    void Loop();
    void AwaitTask() const;  // looks for a task a short while before sleeping

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(LzwEncoder&)>> tasks_;
    std::atomic<size_t> queued_{0};  // tasks_.size(), to be looked at without the lock
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

// Jobs in progress per worker thread: one being made, one waiting.
constexpr int kJobsPerThread = 2;

// What the queue keeps of each job beside the job's own fields: a value the
// job hands on to the job queued after it as soon as it has it (a frame's
// picture, which the next frame is cropped against; an input's decoded
// image, which the next is counted against), the job's answer, and its end.
// Handed is a pointer type: a job that fails hands on null.
template <typename Handed>
struct OrderedPart {
    std::string name;                      // the input the job makes, for a failure's message
    std::shared_future<Handed> previous;   // what the job before hands on
    std::promise<Handed> own;              // what this one hands on
    std::shared_future<Handed> handed = own.get_future().share();
    bool handedOver = false;
    Status status;
    std::atomic<bool> cancelled{false};    // its work is to be skipped

    // Waits for what the job before handed on (null when there is none),
    // and lets go of it.
    Handed TakePrevious() {
        Handed value = previous.valid() ? previous.get() : Handed{};
        previous = {};
        return value;
    }

    // Hands value on to the job after, once.
    void Hand(Handed value) {
        own.set_value(std::move(value));
        handedOver = true;
    }

    // The job's end, set by the worker whatever happened. Finishing costs
    // no system call while nobody waits, as a promise's would for each job.
    // The flag is only read and written under the lock, and the waiters are
    // woken under it too: whoever sees the job over may destroy it at once,
    // so the worker must be done with the lock and the condition by then.
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
        changed_.notify_all();
    }
    bool Over() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return over_;
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return over_; });
    }

private:
    bool over_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// Jobs run on workers and taken back in the order they were queued. A Job
// is a struct with an OrderedPart<Handed> named ordered; the work is a
// function of the job that answers its status. Whatever happens (the work
// fails, runs out of memory, or is cancelled before it starts), the job
// hands on a value, so that the job after it never waits in vain.
template <typename Job, typename Handed>
class OrderedJobs {
public:
    // The work is handed the encoder of the worker that runs it.
    using Work = std::function<Status(Job&, LzwEncoder&)>;

    OrderedJobs() = default;
    // Jobs still in progress are abandoned: the workers stop before the
    // jobs they work on go.
    ~OrderedJobs() {
        Cancel();
        workers_.reset();
    }
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    // Starts the threads ThreadCount(threads) gives, the first time that is
    // more than one (the system may start none).
    void Start(int threads) {
        if (started_) return;
        const int count = threads < 0 ? 1 : ThreadCount(threads);
        if (count <= 1) return;
        started_ = true;
        workers_ = std::make_unique<Workers>(count);
        if (workers_->size() == 0) workers_.reset();
    }

    // Whether there are workers to run jobs on.
    bool running() const { return workers_ != nullptr; }

    // The jobs in progress, oldest first.
    bool empty() const { return jobs_.empty(); }
    size_t size() const { return jobs_.size(); }
    const std::deque<std::unique_ptr<Job>>& jobs() const { return jobs_; }

    // Whether as many jobs are in progress as the workers should hold.
    bool full() const { return jobs_.size() >= static_cast<size_t>(kJobsPerThread * workers_->size()); }

    // What the newest job hands on, or, with none in progress, value.
    std::shared_future<Handed> LastHanded(Handed value) const {
        return jobs_.empty() ? Ready(std::move(value)) : jobs_.back()->ordered.handed;
    }

    // Queues job, its ordered.previous set, to be worked on by a worker. A
    // batched job wakes no worker until as many are queued as there are
    // workers, or one of them is waited for: short jobs are so run several
    // to a wake.
    void Push(std::unique_ptr<Job> job, Work work, bool batched = false) {
        Job* queued = job.get();
        jobs_.push_back(std::move(job));
        const bool wake = !batched || ++unwoken_ >= workers_->size();
        if (wake) unwoken_ = 0;
        workers_->Run([queued, work = std::move(work)](LzwEncoder& encoder) { Run(*queued, work, encoder); }, wake);
    }

    // Whether the oldest job is over.
    bool OldestDone() const { return jobs_.front()->ordered.Over(); }

    // Takes the oldest job out of the queue once it is over.
    std::unique_ptr<Job> TakeOldest() {
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        if (!job->ordered.Over()) Wake();
        job->ordered.Wait();
        return job;
    }

    // Has every job skip the work it has not begun.
    void Cancel() {
        for (auto& job : jobs_) job->ordered.cancelled = true;
    }

    // Cancels every job, waits until none runs and empties the queue.
    void Abandon() {
        Cancel();
        Wake();
        for (auto& job : jobs_) job->ordered.Wait();
        jobs_.clear();
    }

private:
    static void Run(Job& job, const Work& work, LzwEncoder& encoder) {
        auto& ordered = job.ordered;
        try {
            if (ordered.cancelled) {
                ordered.status = Error{ErrorCode::kNoFrames, kMsgNoFrames};  // never taken back
            } else {
                ordered.status = work(job, encoder);
            }
        } catch (const std::bad_alloc&) {
            ordered.status = Error{ErrorCode::kNoMemory, kMsgNoMemory, ordered.name};
        }
        if (!ordered.handedOver) ordered.own.set_value(Handed{});
        ordered.Finish();
    }

    // Wakes a worker for the jobs queued without a wake.
    void Wake() {
        if (unwoken_ == 0) return;
        workers_->Wake();
        unwoken_ = 0;
    }

    bool started_ = false;
    int unwoken_ = 0;  // batched jobs queued since a worker was last woken
    std::deque<std::unique_ptr<Job>> jobs_;
    std::unique_ptr<Workers> workers_;  // none: jobs are not queued
};

}  // namespace flipreel
