#include "mcp/worker_pool.h"

#include <utility>

namespace harvoke::mcp {

WorkerPool::WorkerPool(std::size_t threads) {
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    shut_down();
    throw;
  }
}

WorkerPool::~WorkerPool() { shut_down(); }

void WorkerPool::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  job_ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  job_ready_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    job_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

JobScope::~JobScope() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

void JobScope::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  try {
    pool_.submit([this, job = std::move(job)]() mutable {
      // The job and what it holds are gone before the scope hears of it.
      std::exchange(job, nullptr)();
      // Notified under the lock: once the count reaches zero the scope may end at any moment.
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) finished_.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(mutex_);
    --pending_;
    throw;
  }
}

}  // namespace harvoke::mcp
