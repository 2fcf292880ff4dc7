// Threads that run submitted jobs, so tool calls can be served side by side. A thread starts
// only when a job finds none idle, up to a limit, so a connection that never calls a tool
// starts none. A job nobody waits for any more does not count toward the limit: it may run on
// for long without keeping the other jobs waiting.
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
  explicit WorkerPool(std::size_t max_threads);
  // Finishes the queued jobs, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // For a running job that nobody waits for any more: it stops counting toward the limit, so a
  // job that would wait for it gets a thread of its own. The job calls count_again() as it ends.
  void stop_counting_one();
  void count_again();

 private:
  // Jobs come only through a JobScope, which outlives them.
  friend class JobScope;
  // Throws std::system_error when the job needs the first thread and it cannot be started; a
  // later thread that cannot start leaves the job to the running ones.
  void submit(std::function<void()> job);

  void work();
  void shut_down();
  // Under the mutex: a thread for a waiting job that finds none idle, when the limit allows.
  void start_thread_if_needed();
  // Under the mutex: joins the threads that left as surplus.
  void join_left();

  std::mutex mutex_;
  std::condition_variable job_ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t max_threads_;
  std::size_t uncounted_ = 0;  // running jobs that do not count toward the limit
  std::size_t idle_ = 0;  // threads waiting for a job
  std::size_t live_ = 0;  // threads not yet left
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> left_;  // threads that left and are not joined yet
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
