#include "gif/workers.h"

#include <system_error>
#include <utility>

namespace flipreel {

Workers::Workers(int threads) {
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

void Workers::Run(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Workers::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace flipreel
