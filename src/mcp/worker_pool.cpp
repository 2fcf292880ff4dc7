#include "mcp/worker_pool.h"

#include <algorithm>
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
    join_left();
    queue_.push_back(std::move(job));
    try {
      start_thread_if_needed();
    } catch (...) {
      // Without any thread nothing would ever run the job; else the running ones take it in turn.
      if (live_ == 0) {
        queue_.pop_back();
        throw;
      }
    }
  }
  job_ready_.notify_one();
}

void WorkerPool::stop_counting_one() {
  std::lock_guard lock(mutex_);
  ++uncounted_;
  try {
    start_thread_if_needed();
  } catch (...) {
    // The running threads take the waiting jobs in turn.
  }
}

void WorkerPool::count_again() {
  std::lock_guard lock(mutex_);
  --uncounted_;
}

void WorkerPool::start_thread_if_needed() {
  // Each idle thread takes one waiting job; a job beyond them needs a thread of its own.
  if (queue_.size() <= idle_ || live_ >= max_threads_ + uncounted_) return;
  threads_.emplace_back([this] { work(); });
  ++live_;
}

void WorkerPool::join_left() {
  for (const auto id : left_) {
    const auto thread = std::find_if(threads_.begin(), threads_.end(), [id](const auto& t) { return t.get_id() == id; });
    thread->join();
    threads_.erase(thread);
  }
  left_.clear();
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
    // A thread started beside a job that no longer counted is one too many once that job ended.
    if (live_ > max_threads_ + uncounted_) {
      --live_;
      left_.push_back(std::this_thread::get_id());
      return;
    }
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
