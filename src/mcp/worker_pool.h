// A fixed set of threads that run submitted jobs, so requests can be served side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace harvoke::mcp {

class WorkerPool {
 public:
  // Throws std::system_error when a thread cannot be started.
  explicit WorkerPool(std::size_t threads);
  // Finishes the queued jobs, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // `job` must not throw.
  void submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void work();
  void shut_down();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace harvoke::mcp
