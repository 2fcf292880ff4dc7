// Whether a project's start runs, as both programs' live checks ask it: the start's lock is only
// asked about, never taken, so checks side by side never see each other as a start.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "running_starts.h"
#include "support/temp_dir.h"

namespace harvoke::running_starts {
namespace {

const std::string kProject = "0b5c1d7e-4c1f-4a52-9a57-5f0d3f6a2b11";

class RunningStartsTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

// A child process that holds a start of the project until the returned writer is closed.
struct StartInAnotherProcess {
  pid_t pid = -1;
  int release = -1;

  StartInAnotherProcess() {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      const Mark start(kProject);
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
  ~StartInAnotherProcess() {
    close(release);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// What running() answers in a child process: 1 running, 0 not, -1 the child failed.
int running_in_another_process() {
  const pid_t child = fork();
  if (child == 0) _exit(running(kProject) ? 10 : 20);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 10 ? 1 : WEXITSTATUS(status) == 20 ? 0 : -1;
}

TEST_F(RunningStartsTest, ChecksSideBySideNeverSeeAStartWhereNoneRuns) {
  // A start ran and ended: its lock file stays behind, free.
  { const Mark earlier(kProject); }
  std::atomic<int> starting = 0;
  const auto check_many = [&] {
    for (int i = 0; i < 20000; ++i) {
      if (running(kProject)) ++starting;
    }
  };
  std::thread first(check_many);
  std::thread second(check_many);
  first.join();
  second.join();
  EXPECT_EQ(starting, 0);
}

TEST_F(RunningStartsTest, AHeldStartReadsAsStartingInEitherProgram) {
  // Never started: no lock file, nothing runs.
  EXPECT_FALSE(running(kProject));
  {
    const Mark start(kProject);
    EXPECT_TRUE(running(kProject));
    EXPECT_EQ(running_in_another_process(), 1);
    // A second start beside it holds the lock too, and the first still counts after it ends.
    { const Mark second(kProject); }
    EXPECT_TRUE(running(kProject));
  }
  EXPECT_FALSE(running(kProject));
  EXPECT_EQ(running_in_another_process(), 0);
  {
    const StartInAnotherProcess other;
    EXPECT_TRUE(running(kProject));
  }
  EXPECT_FALSE(running(kProject));
}

}  // namespace
}  // namespace harvoke::running_starts
