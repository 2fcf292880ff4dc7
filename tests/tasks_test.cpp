/*
 * Tests how background jobs hand back values and errors, whether they run side by side, how work
 * on a stored project reports failure, and how the process ends while a task is still running.
 * Results and errors are both turned into one text by outcome, so a test compares a single string.
 * The concurrency test relies on jobs that wait for one another, and the ending test runs in a
 * child process because it must exit.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.h"
#include "commands/project_access.h"
#include "commands/runtime.h"
#include "commands/tasks.h"
#include "support/temp_dir.h"

namespace harvoke {
namespace {

enum class Thrown { Nothing, HarvokeError, StdException, NonStd };

void throw_as(Thrown kind) {
  switch (kind) {
    case Thrown::Nothing:
      return;
    case Thrown::HarvokeError:
      throw Error("Docker is not running");
    case Thrown::StdException:
      throw std::out_of_range("vector index 7");
    case Thrown::NonStd:
      throw 42;
  }
}

// This form wraps whatever the job throws, an Error included, in a "Background task failed" text.
std::string blocking(Thrown kind) {
  return tasks::run_blocking([kind] {
    throw_as(kind);
    return std::string("done");
  });
}

// This form lets an Error through with its own text and wraps only exceptions of other types.
std::string blocking_result(Thrown kind) {
  return tasks::run_blocking_result([kind] {
    throw_as(kind);
    return std::string("done");
  });
}

// The value, or "error: " and the text of the error it failed with.
template <class Body>
std::string outcome(Body body) {
  // Only Error is caught. An exception of another type would escape and fail the test, so the
  // callers also check that foreign exceptions have been turned into Error.
  try {
    return body();
  } catch (const Error& error) {
    return "error: " + error.message();
  }
}

struct BlockingCase {
  // True runs the job through blocking_result, false through blocking.
  bool passes_errors;
  Thrown thrown;
  std::string expected;
};

TEST(Tasks, BlockingJobsAnswerTheirValueOrOneErrorText) {
  const std::vector<BlockingCase> cases = {
      {false, Thrown::Nothing, "done"},
      {false, Thrown::HarvokeError, "error: Background task failed: the job threw an exception: Docker is not running"},
      {false, Thrown::StdException, "error: Background task failed: the job threw an exception: vector index 7"},
      {false, Thrown::NonStd, "error: Background task failed: the job threw an unknown exception"},
      {true, Thrown::Nothing, "done"},
      {true, Thrown::HarvokeError, "error: Docker is not running"},
      {true, Thrown::StdException, "error: Background task failed: the job threw an exception: vector index 7"},
      {true, Thrown::NonStd, "error: Background task failed: the job threw an unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(outcome([&] { return c.passes_errors ? blocking_result(c.thrown) : blocking(c.thrown); }),
              c.expected);
  }
}

// Every job of the group waits until all of them run at once, which only works when every
// task and every job it hands off got a thread at once.
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable all_here;
  int arrived = 0;
  int expected = 0;

  bool meet() {
    std::unique_lock lock(mutex);
    ++arrived;
    all_here.notify_all();
    // Answers the condition's value, so a job that waits 20 seconds in vain answers false. With
    // only 63 threads for 64 jobs, arrived would stop at 63 and at least one job would time out.
    return all_here.wait_for(lock, std::chrono::seconds(20), [this] { return arrived == expected; });
  }
};

TEST(Tasks, EveryTaskAndJobRunsAtOnce) {
  constexpr int kJobs = 64;
  Rendezvous rendezvous;
  rendezvous.expected = kJobs;
  std::vector<std::future<bool>> results;
  for (int i = 0; i < kJobs; ++i) {
    // Shared, because the task outlives this turn of the loop and a promise itself cannot be
    // copied into the lambda.
    auto promise = std::make_shared<std::promise<bool>>();
    results.push_back(promise->get_future());
    tasks::spawn([&rendezvous, promise] {
      promise->set_value(tasks::run_blocking([&rendezvous] { return rendezvous.meet(); }));
    });
  }
  for (auto& result : results) {
    // Longer than the 20 seconds in meet, so a job that timed out there is reported as false and
    // not as a future that never became ready.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

class WithProjectTest : public ::testing::Test {
 protected:
  // home_ is declared before state_, so HOME already points into the temporary folder when the
  // database is opened.
  WithProjectTest() : state_(db::Database::open()) {
    project_.id = "p-1";
    project_.name = "Shop";
    project_.path = (home_.home() / "shop").string();
    project_.domain = "shop.test";
    project_.created_at = project_.updated_at = db::now_iso();
    state_.db.with([&](db::Database& db) { db.insert_project(project_); });
  }

  testing::TempHome home_;
  AppState state_;
  models::Project project_;
};

std::string name_in_background(AppState& state, const std::string& id) {
  return outcome([&] {
    return commands::with_project(state, id, [](models::Project& project) { return project.name; });
  });
}

TEST_F(WithProjectTest, RunsTheWorkOnTheProjectCopy) {
  EXPECT_EQ(name_in_background(state_, "p-1"), "Shop");
  EXPECT_EQ(name_in_background(state_, "p-2"), "error: Project not found");
}

TEST_F(WithProjectTest, PoisonedLockIsReportedBeforeAnyRead) {
  // The exception passes through to the caller and leaves the lock poisoned. The lookup below then
  // fails although "p-1" is stored.
  EXPECT_THROW(state_.db.with([](db::Database&) { throw std::logic_error("half-way"); }), std::logic_error);
  EXPECT_EQ(name_in_background(state_, "p-1"), "error: poisoned lock: another task failed inside");
}

// Stands for any static object of the library that a task may still use while the program ends.
struct UsedByTasks {
  // This line on stderr would break the exact pattern the ending test expects.
  ~UsedByTasks() { std::fputs("destroyed under a running task\n", stderr); }
  std::atomic<long> uses{0};
};

UsedByTasks& used_by_tasks() {
  // Built on the first call. Its destructor would run during an ordinary exit, which is what the
  // test below watches for.
  static UsedByTasks instance;
  return instance;
}

TEST(EndProcess, EndsWithItsStatusFlushedWhileATaskRunsAndDestroysNothingUnderIt) {
  // The threadsafe style starts the test program afresh for the child. A plain fork would copy
  // only the calling thread, which is risky once other tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> running;
        auto started = running.get_future();
        tasks::spawn([&running] {
          // The object is built before the promise is set, so it exists for certain by the time
          // the process is told to end.
          auto& used = used_by_tasks();
          running.set_value();
          for (;;) {
            ++used.uses;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
        started.wait();
        // Held in the stream's buffer until something flushes it.
        std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
        std::fputs("written before the end", stderr);
        tasks::end_process(3);
      },
      ::testing::ExitedWithCode(3), "^written before the end$");
}

}  // namespace
}  // namespace harvoke
