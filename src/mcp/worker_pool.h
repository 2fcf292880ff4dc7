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

class JobScope;

class WorkerPool {
 public:
  // Throws std::system_error when a thread cannot be started.
  explicit WorkerPool(std::size_t threads);
  // Finishes the queued jobs, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  // Jobs come only through a JobScope, which outlives them.
  friend class JobScope;
  void submit(std::function<void()> job);

  void work();
  void shut_down();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs jobs on a pool and does not end before they have: leaving the scope, also by an
// exception, waits for every job submitted through it. What the jobs use is declared before the
// scope, so it is still there while they run.
class JobScope {
 public:
  explicit JobScope(WorkerPool& pool) : pool_(pool) {}
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

  // `job` must not throw.
  void submit(std::function<void()> job);

 private:
  WorkerPool& pool_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t pending_ = 0;
};

}  // namespace harvoke::mcp
