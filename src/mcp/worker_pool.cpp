#include "mcp/worker_pool.h"

#include <utility>

namespace harvoke::mcp {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}

WorkerPool::~WorkerPool() { shut_down(); }

void WorkerPool::shut_down() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  job_ready_.notify_all();
  for (auto& thread : threads) thread.join();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Each idle thread takes one waiting job; a job beyond them needs a thread of its own.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (...) {
        // Without any thread nothing would ever run the job; else the running ones take it in turn.
        if (threads_.empty()) {
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  job_ready_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    job_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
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
