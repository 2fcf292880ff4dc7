// One start, stop, rebuild or delete of a project at a time, in one program or two, and how both
// programs' live checks ask which runs: the lock is only asked about, never taken, so checks side
// by side never see each other as an operation.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "error.h"
#include "lifecycle_lock.h"
#include "running_starts.h"
#include "support/temp_dir.h"

namespace harvoke::lifecycle_lock {
namespace {

const std::string kProject = "0b5c1d7e-4c1f-4a52-9a57-5f0d3f6a2b11";
const Operation kOperations[] = {Operation::Start, Operation::Stop, Operation::Rebuild, Operation::Delete};

class LifecycleLockTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

// A child process that holds an operation of the project until it is destroyed.
struct OperationInAnotherProcess {
  pid_t pid = -1;
  int release = -1;

  explicit OperationInAnotherProcess(Operation operation) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      const Hold held(kProject, operation);
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // Until the test closes its end.
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    release = hold[1];
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started) throw std::runtime_error("the other process did not start");
  }
  ~OperationInAnotherProcess() {
    close(release);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// What the body answers in a child process: its exit code, or -1 when the child failed.
int in_another_process(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The operation as seen from a child process: its number plus one, 0 when none runs.
int running_in_another_process() {
  return in_another_process([] {
    const auto operation = running(kProject);
    return operation ? 1 + static_cast<int>(*operation) : 0;
  });
}

// What taking `operation` answers: "held", or the refusal's text.
std::string try_hold(Operation operation) {
  try {
    const Hold held(kProject, operation);
    return "held";
  } catch (const Error& refused) {
    return refused.what();
  }
}

TEST_F(LifecycleLockTest, ChecksSideBySideNeverSeeAnOperationWhereNoneRuns) {
  // An operation ran and ended: its lock file stays behind, free.
  { const Hold earlier(kProject, Operation::Start); }
  std::atomic<int> seen = 0;
  const auto check_many = [&] {
    for (int i = 0; i < 20000; ++i) {
      if (running(kProject)) ++seen;
    }
  };
  std::thread first(check_many);
  std::thread second(check_many);
  first.join();
  second.join();
  EXPECT_EQ(seen, 0);
}

TEST_F(LifecycleLockTest, WhileOneOperationRunsEveryOtherIsRefusedNamingItInEitherProgram) {
  // Never run: no lock file, nothing runs.
  EXPECT_EQ(running(kProject), std::nullopt);
  for (const auto holder : kOperations) {
    const auto expected = busy_message(holder);
    const bool building = holder == Operation::Start || holder == Operation::Rebuild;
    SCOPED_TRACE(expected);
    {
      const Hold held(kProject, holder);
      EXPECT_EQ(running(kProject), holder);
      EXPECT_EQ(running_starts::running(kProject), building);
      EXPECT_EQ(running_in_another_process(), 1 + static_cast<int>(holder));
      for (const auto second : kOperations) {
        EXPECT_EQ(try_hold(second), expected);
        // The other program is refused the same way.
        EXPECT_EQ(in_another_process([&] { return try_hold(second) == expected ? 0 : 1; }), 0);
      }
    }
    EXPECT_EQ(running(kProject), std::nullopt);
    EXPECT_EQ(running_in_another_process(), 0);
    {
      const OperationInAnotherProcess other(holder);
      EXPECT_EQ(running(kProject), holder);
      EXPECT_EQ(running_starts::running(kProject), building);
      for (const auto second : kOperations) EXPECT_EQ(try_hold(second), expected);
    }
    // Let go with its program: the next one runs.
    EXPECT_EQ(try_hold(holder), "held");
  }
}

}  // namespace
}  // namespace harvoke::lifecycle_lock
