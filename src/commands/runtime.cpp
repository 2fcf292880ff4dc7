#include "commands/runtime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace harvoke::tasks {

namespace {

// Every job starts at once: on an idle thread when there is one, else on a new thread.
class ThreadPool {
 public:
  void submit(std::function<void()> job) {
    bool needs_thread = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      needs_thread = jobs_.size() > idle_;
    }
    if (needs_thread) {
      std::thread([this] { serve(); }).detach();
    } else {
      wake_.notify_one();
    }
  }

 private:
  static constexpr std::chrono::seconds kIdleLifetime{10};

  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        const bool has_job = wake_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
        --idle_;
        if (!has_job) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (...) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
};

// Never destroyed: detached threads may still use them while the process exits.
ThreadPool& task_pool() {
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { task_pool().submit(std::move(task)); }

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

namespace detail {

void run_on_blocking_pool(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

}  // namespace detail

}  // namespace harvoke::tasks
