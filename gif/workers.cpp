#include "gif/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace flipreel {

namespace {

// How long a thread out of tasks looks for the next before it sleeps.
constexpr std::chrono::microseconds kLookBeforeSleeping{50};

}  // namespace

int ThreadCount(int asked) {
    if (asked > 0) return std::min(asked, kMaxThreads);
    int cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxThreads);
}

Workers::Workers(int threads) {
    // The threads take no signal sent to the process: it goes to the
    // caller's threads, whose mask the caller sets (a program may block its
    // signals around a step that must not be cut short, such as the rename
    // of a finished output). A thread starts with its creator's mask, so the
    // signals are blocked while they start. Faults stay with the thread that
    // causes them.
    struct RestoredMask {
        sigset_t mask;
        ~RestoredMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } previous;
    sigset_t sent;
    sigfillset(&sent);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&sent, fault);
    pthread_sigmask(SIG_BLOCK, &sent, &previous.mask);
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
            break;  // the threads started so far will do
        }
    }
}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void Workers::Run(std::function<void(LzwEncoder&)> task, bool wake) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        queued_.store(tasks_.size(), std::memory_order_relaxed);
    }
    if (wake) wake_.notify_one();
}

void Workers::Wake() { wake_.notify_one(); }

// A thread that runs out of tasks looks for the next one for a short while
// before it sleeps. Short tasks (the check of a frame copied through takes
// less time than the next input takes to read) then seldom wait to be
// woken: a wake costs a system call on each side and, on a virtual machine,
// up to a tenth of a millisecond before the thread runs again.
void Workers::AwaitTask() const {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (queued_.load(std::memory_order_relaxed) == 0 && !stopping_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

void Workers::Loop() {
    LzwEncoder encoder;
    for (;;) {
        std::function<void(LzwEncoder&)> task;
        AwaitTask();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            queued_.store(tasks_.size(), std::memory_order_relaxed);
        }
        task(encoder);
    }
}

}  // namespace flipreel
