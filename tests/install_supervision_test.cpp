/*
 * Checks the loop that watches an installer's child process: once a second it asks whether the
 * child has ended, updates the shared progress and sleeps. FakeTime stands in for both the sleeper
 * and the clock, so minutes of supervision run at once and each sleep gives the test a chance to
 * look at the progress. Output lines go into the install log and into a shared last-line store,
 * from which the progress message is built. Most tests drive supervise() with a made-up child; the
 * last one runs a real process through run_supervised().
 */
#include "install_supervision.h"

#include <gtest/gtest.h>

#include "install_log.h"
#include "sleeper.h"
#include "support/fake_runtime.h"
#include "support/fake_tools.h"
#include "support/temp_dir.h"

namespace harvoke::docker_install {
namespace {

using namespace std::chrono_literals;

// Replaces real time: every sleep moves the clock on by its length and then calls `on_sleep`.
class FakeTime {
 public:
  // The installed functions capture this, so the object has to stay in place while they are in
  // use. Members are initialised in the order of their declaration, which means elapsed_ is
  // already zero when the sleeper and clock that use it are installed.
  explicit FakeTime(std::function<void()> on_sleep = {})
      : on_sleep_(std::move(on_sleep)),
        previous_sleeper_(sleeper::replace([this](std::chrono::milliseconds pause) {
          elapsed_ += pause;
          if (on_sleep_) on_sleep_();
        })),
        previous_clock_(sleeper::replace_clock([this] { return std::chrono::steady_clock::time_point{} + elapsed_; })) {}
  // Puts back the earlier clock and sleeper before the members go, since the installed functions
  // point into this object.
  ~FakeTime() {
    sleeper::replace_clock(std::move(previous_clock_));
    sleeper::replace(std::move(previous_sleeper_));
  }

  std::chrono::seconds elapsed() const { return std::chrono::duration_cast<std::chrono::seconds>(elapsed_); }

 private:
  std::function<void()> on_sleep_;
  std::chrono::milliseconds elapsed_{0};
  sleeper::Sleeper previous_sleeper_;
  sleeper::Clock previous_clock_;
};

SharedInstallProgress new_progress() { return std::make_shared<PoisonMutex<DockerInstallProgress>>(DockerInstallProgress{}); }
LastLine new_store() { return std::make_shared<PoisonMutex<std::string>>(std::string()); }

// Returns a copy made inside with(), so the caller holds no reference to the guarded record.
DockerInstallProgress read(const SharedInstallProgress& progress) {
  return progress->with([](const DockerInstallProgress& record) { return record; });
}

template <class T>
void poison(PoisonMutex<T>& mutex) {
  // Throwing from inside with() is what damages the mutex. The exception must also come out to the
  // caller, which is checked here.
  EXPECT_ANY_THROW(mutex.with([](T&) -> int { throw std::runtime_error("broke off"); }));
}

class SupervisionTest : public ::testing::Test {
 protected:
  // home_ is a member, so it is already set up when this body clears the log.
  SupervisionTest() { install_log::InstallLog::clear(); }

  // The child ends with `code` once `seconds` have passed.
  std::function<std::optional<int>()> ends_after(FakeTime& time, std::chrono::seconds seconds, int code = 0) {
    // An empty result means the child is still running. The clock is held by reference, so the
    // FakeTime must outlive the returned function.
    return [&time, seconds, code]() -> std::optional<int> {
      if (time.elapsed() >= seconds) return code;
      return std::nullopt;
    };
  }

  testing::TempHome home_;
};

TEST(HeartbeatTest, FreshLineThenDefaultTextWithElapsedTime) {
  struct Case {
    std::string line;
    uint64_t seconds;
    std::string expected;
  };
  // A line is shown only while it is not empty and fewer than 15 seconds have passed: 14 still
  // shows it, 15 does not. Minutes are not turned into hours, so 3600 seconds read 60m 00s.
  const std::vector<Case> cases = {
      {"Pulling image", 3, "Pulling image (0m 03s)"},
      {"Pulling image", 14, "Pulling image (0m 14s)"},
      {"Pulling image", 15, "Working (0m 15s)"},
      {"", 2, "Working (0m 02s)"},
      {"", 65, "Working (1m 05s)"},
      {"Pulling image", 3600, "Working (60m 00s)"},
  };
  for (const auto& c : cases) EXPECT_EQ(brew_heartbeat_message(c.line, c.seconds, "Working"), c.expected) << c.seconds;
}

TEST_F(SupervisionTest, OutputLinesAreLoggedTrimmedAndBlankOnesDropped) {
  const auto store = new_store();
  for (const char* line : {"  ==> Downloading colima  ", "", " \t ", "done\r"}) log_and_touch_message(store, line);
  EXPECT_EQ(testing::install_log_lines(), (std::vector<std::string>{"==> Downloading colima", "done"}));
  EXPECT_EQ(store->with([](const std::string& line) { return line; }), "done");

  // A damaged store costs only the remembered line; the log must still receive the text.
  poison(*store);
  log_and_touch_message(store, "still logged");
  EXPECT_EQ(testing::install_log_lines().back(), "still logged");
}

TEST_F(SupervisionTest, SilentChildShowsTheDefaultTextAndLogsOneHeartbeatAtThirtySeconds) {
  const auto progress = new_progress();
  std::vector<std::string> messages;
  FakeTime time([&] { messages.push_back(read(progress).message); });
  EXPECT_TRUE(supervise(ends_after(time, 40s), new_store(), progress, kColimaStartSupervision));

  // The loop writes its message before it sleeps, and the callback reads it after the sleep. The
  // 40 messages therefore carry 0 to 39 seconds, and at 40 the child is found to have ended before
  // another is written.
  ASSERT_EQ(messages.size(), 40u);
  EXPECT_EQ(messages.front(), "Starting Colima VM — first run downloads a Linux VM, can take several minutes (0m 00s)");
  EXPECT_EQ(messages.back(), "Starting Colima VM — first run downloads a Linux VM, can take several minutes (0m 39s)");
  EXPECT_EQ(testing::install_log_lines(),
            (std::vector<std::string>{
                "[harvoke] Starting Colima VM — first run downloads a Linux VM, can take several minutes (0m 30s)",
                "exit code: 0"}));
  EXPECT_EQ(read(progress).phase, "starting");
}

TEST_F(SupervisionTest, HeartbeatsAreLoggedEveryThirtySeconds) {
  FakeTime time;
  // Progress may be null: heartbeats are still logged. In 95 seconds they fall at 30, 60 and 90,
  // and the exit code 1 makes the result false.
  EXPECT_FALSE(supervise(ends_after(time, 95s, 1), new_store(), nullptr, kBrewInstallSupervision));
  const auto lines = testing::install_log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with("(0m 30s)"));
  EXPECT_TRUE(lines[1].ends_with("(1m 00s)"));
  EXPECT_TRUE(lines[2].ends_with("(1m 30s)"));
  EXPECT_EQ(lines[3], "exit code: 1");
}

TEST_F(SupervisionTest, AnEarlyLineIsShownUntilFifteenSeconds) {
  const auto progress = new_progress();
  const auto store = new_store();
  std::vector<std::string> messages;
  FakeTime time([&] {
    // The line arrives during the sleep that ends at second 2, after the message for second 1 was
    // written. It therefore first appears in messages[2].
    if (time.elapsed() == 2s) log_and_touch_message(store, "Waiting for the VM");
    messages.push_back(read(progress).message);
  });
  supervise(ends_after(time, 20s), store, progress, kBrewInstallSupervision);

  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages[1], "Installing Colima and Docker CLI — can take a few minutes (0m 01s)");
  EXPECT_EQ(messages[2], "Waiting for the VM (0m 02s)");
  EXPECT_EQ(messages[14], "Waiting for the VM (0m 14s)");
  // The 15 seconds count from the start of supervision, not from the arrival of the line, which is
  // only 13 seconds old here.
  EXPECT_EQ(messages[15], "Installing Colima and Docker CLI — can take a few minutes (0m 15s)");
}

TEST_F(SupervisionTest, PercentClimbsOnePerSecondUpToTheHighestAndNeverFalls) {
  struct Case {
    const Supervision& supervision;
    uint8_t before;
    std::chrono::seconds run;
    std::vector<uint8_t> expected;  // the percent after each second
  };
  // The climb is counted from the stage's own starting percent, not from the value found. For
  // Colima that start is 92, so the fifth second gives 97; a record already at 96 stays there for
  // four seconds until the count passes it. Its ceiling is 99.
  const std::vector<Case> cases = {
      {kColimaStartSupervision, 92, 9s, {93, 94, 95, 96, 97, 98, 99, 99, 99}},
      {kColimaStartSupervision, 96, 5s, {96, 96, 96, 96, 97}},
      {kBrewInstallSupervision, 20, 3s, {21, 22, 23}},
  };
  for (const auto& c : cases) {
    const auto progress = new_progress();
    progress->with([&](DockerInstallProgress& record) { record.progress_percent = c.before; });
    std::vector<uint8_t> percents;
    FakeTime time([&] { percents.push_back(read(progress).progress_percent); });
    supervise(ends_after(time, c.run), new_store(), progress, c.supervision);
    EXPECT_EQ(percents, c.expected) << c.supervision.phase << " from " << int(c.before);
  }

  const auto long_brew = new_progress();
  FakeTime time;
  // Counting from 20 for 200 seconds would go far beyond 100, so this run shows the ceiling of the
  // brew stage.
  supervise(ends_after(time, 200s), new_store(), long_brew, kBrewInstallSupervision);
  EXPECT_EQ(read(long_brew).progress_percent, 92);
}

TEST_F(SupervisionTest, DamagedProgressAndStoreDoNotStopTheLoop) {
  const auto progress = new_progress();
  const auto store = new_store();
  poison(*progress);
  poison(*store);
  FakeTime time;
  // Neither damaged value may throw out of the loop: the child is still followed to its end and
  // its exit code logged.
  EXPECT_FALSE(supervise(ends_after(time, 3s, -1), store, progress, kColimaStartSupervision));
  EXPECT_EQ(testing::install_log_lines(), (std::vector<std::string>{"exit code: -1"}));
}

TEST_F(SupervisionTest, ARealChildsOutputReachesTheLogBeforeItsExitCode) {
  testing::FakeTools fakes({"colima"});
  testing::FakeSleeper sleeper;
  fakes.on("colima", {}, {.out = "  INFO starting colima  \n\nINFO done\n", .exit_code = 3});
  const auto progress = new_progress();
  EXPECT_FALSE(run_supervised({"colima", {"start"}, {}}, progress, kColimaStartSupervision));
  // The exit code must come last, so all output has to be read and logged before it is written.
  EXPECT_EQ(testing::install_log_lines(), (std::vector<std::string>{"INFO starting colima", "INFO done", "exit code: 3"}));
  EXPECT_EQ(fakes.args("colima"), (std::vector<testing::Args>{{"start"}}));

  // A program that cannot be started throws, unlike one that ran and failed, which returns false.
  EXPECT_THROW(run_supervised({"no-such-colima", {}, {}}, progress, kColimaStartSupervision), process::StartError);
}

}  // namespace
}  // namespace harvoke::docker_install
