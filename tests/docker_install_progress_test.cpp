/*
 * Follows an install run from its start to its stored result. The progress record sits behind a
 * lock shared by the caller and the running installer: start_operation marks it active and
 * launches the installer, update_progress changes it on the way, and snapshot returns a copy
 * together with the end of the install log. A second start during a run changes nothing, and a
 * poisoned record yields empty snapshots. The Homebrew tests replace pkexec and curl with fakes,
 * then check the recorded arguments, the messages and the log.
 */
#include "docker_install_progress.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "db.h"
#include "docker_install.h"
#include "install_log.h"
#include "support/fake_runtime.h"
#include "text.h"

namespace harvoke::docker_install {
namespace {

using models::DockerInstallResult;
using testing::Args;

const std::string kNoPkexec =
    "pkexec is not installed; install the pkexec package (policykit-1 on older Debian)";
const char* const kBanner = "--- Harvoke install session ---";

SharedInstallProgress new_progress() { return std::make_shared<PoisonMutex<DockerInstallProgress>>(DockerInstallProgress{}); }

// Copies the record out under the lock, so the checks that follow hold no lock and see one
// consistent state.
DockerInstallProgress read(const SharedInstallProgress& progress) {
  return progress->with([](const DockerInstallProgress& record) { return record; });
}

// Throwing while the lock is held leaves it poisoned. The exception also reaches the caller, so it
// has to be absorbed here.
void poison(const SharedInstallProgress& progress) {
  EXPECT_ANY_THROW(progress->with([](DockerInstallProgress&) -> int { throw std::runtime_error("broke off"); }));
}

// Empty refers to the record only: the log path and the log lines are still filled in, so a reader
// of the snapshot can find out what happened.
void expect_empty(const DockerInstallResult& result) {
  EXPECT_EQ(result.phase, "");
  EXPECT_EQ(result.message, "");
  EXPECT_TRUE(result.steps.empty());
  EXPECT_FALSE(result.active || result.finished || result.success || result.started_install || result.opened_app);
  EXPECT_EQ(result.progress_percent, 0);
  EXPECT_EQ(result.download_bytes + result.download_total_bytes, 0u);
  EXPECT_EQ(result.log_path, install_log::InstallLog::path().string());
  EXPECT_EQ(result.log_tail, install_log::InstallLog::tail(40));
}

class InstallProgressTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the log is cleared with the fake runtime
  // already in place. Tests that compare the whole log rely on this.
  InstallProgressTest() { install_log::InstallLog::clear(); }

  testing::FakeRuntime runtime_;
  SharedInstallProgress progress_ = new_progress();
};

TEST_F(InstallProgressTest, SnapshotOfAnEmptyOrDamagedRecordIsEmptyWithTheLog) {
  install_log::InstallLog::append("earlier line");
  expect_empty(DockerInstall::snapshot(progress_));

  // These values differ from the empty ones, so the check after the poisoning would notice if any
  // of them leaked into the snapshot.
  progress_->with([](DockerInstallProgress& record) {
    record.phase = "brew";
    record.active = true;
    record.progress_percent = 40;
  });
  poison(progress_);
  expect_empty(DockerInstall::snapshot(progress_));
  // An update on a poisoned record must neither throw nor bring the record back to life.
  DockerInstall::update_progress(progress_, {DockerInstall::step("x", "running")}, "m", "docker", 50);
  expect_empty(DockerInstall::snapshot(progress_));
}

TEST_F(InstallProgressTest, UpdateReplacesTheReportAndKeepsTheFlags) {
  // The active flag is no argument of update_progress, so it stays true only if the record is
  // changed in place and not rebuilt.
  progress_->with([](DockerInstallProgress& record) { record.active = true; });
  DockerInstall::update_progress(progress_, {DockerInstall::step("Start Colima", "running", "soon")}, "Starting…",
                                 "starting", 92);
  const auto record = read(progress_);
  EXPECT_EQ(testing::step_texts(record.steps), (std::vector<std::string>{"Start Colima|running|soon"}));
  EXPECT_EQ(record.message, "Starting…");
  EXPECT_EQ(record.phase, "starting");
  EXPECT_EQ(record.progress_percent, 92);
  EXPECT_TRUE(record.active);
}

TEST_F(InstallProgressTest, FailIsAFinishedErrorWithTheLog) {
  install_log::InstallLog::append("why");
  const auto result = DockerInstall::fail("It broke.", {DockerInstall::step("Install Homebrew", "error")});
  EXPECT_EQ(result.phase, "error");
  EXPECT_EQ(result.message, "It broke.");
  // A step made without a detail shows "-" as the third part of its text.
  EXPECT_EQ(testing::step_texts(result.steps), (std::vector<std::string>{"Install Homebrew|error|-"}));
  EXPECT_TRUE(result.finished);
  EXPECT_FALSE(result.success || result.active || result.started_install || result.opened_app);
  EXPECT_EQ(result.progress_percent, 0);
  // The fixture emptied the log, so the banner was written ahead of the first appended line.
  EXPECT_EQ(result.log_tail, (std::vector<std::string>{kBanner, "why"}));
}

TEST_F(InstallProgressTest, OneRunAtATimeAndItsResultIsStoredAsEnded) {
  // Holds the first installer back until the second start has been tried; otherwise the first run
  // could end early and the second would be accepted.
  std::promise<void> release;
  // A shared future can be copied along with the lambda that captures it, which a plain
  // std::future would not allow.
  auto released = release.get_future().share();
  install_log::InstallLog::append("from an earlier run");

  const auto first = DockerInstall::start_operation(
      progress_, {DockerInstall::step("brew install colima docker", "running")}, "docker", "Installing…",
      [released](const SharedInstallProgress&) {
        released.wait();
        DockerInstallResult result;
        result.phase = "starting";
        result.message = "Done.";
        result.success = true;
        result.active = true;  // the stored record ends inactive whatever the installer says
        result.finished = false;
        result.progress_percent = 100;
        return result;
      });
  EXPECT_TRUE(first.active);
  EXPECT_FALSE(first.finished);
  EXPECT_EQ(first.phase, "docker");
  EXPECT_EQ(first.message, "Installing…");
  EXPECT_EQ(first.progress_percent, 5);
  // Starting a run drops the lines of the earlier one and leaves just the banner.
  EXPECT_EQ(first.log_tail, (std::vector<std::string>{kBanner}));

  install_log::InstallLog::append("while running");
  bool second_ran = false;
  // A start during a run is answered with the state of that run, so the message is still the first
  // one and not "Other". Its installer is never called.
  const auto second = DockerInstall::start_operation(progress_, {}, "brew", "Other", [&](const SharedInstallProgress&) {
    second_ran = true;
    return DockerInstallResult{};
  });
  EXPECT_TRUE(second.active);
  EXPECT_EQ(second.message, "Installing…");
  // The refused start must not clear the log either, or the running installer would lose its
  // lines.
  EXPECT_EQ(second.log_tail, (std::vector<std::string>{kBanner, "while running"}));

  release.set_value();
  ASSERT_TRUE(testing::wait_until_finished(progress_));
  EXPECT_FALSE(second_ran);
  const auto ended = DockerInstall::snapshot(progress_);
  EXPECT_FALSE(ended.active);
  EXPECT_TRUE(ended.finished);
  EXPECT_TRUE(ended.success);
  EXPECT_EQ(ended.phase, "starting");
  EXPECT_EQ(ended.message, "Done.");
  EXPECT_EQ(ended.progress_percent, 100);
  // The steps of the result replace those given at the start. This installer returned none, so the
  // list ends empty.
  EXPECT_TRUE(ended.steps.empty());
}

TEST_F(InstallProgressTest, AnInstallerThatThrowsEndsItsRunAsAFailure) {
  DockerInstall::start_operation(progress_, {DockerInstall::step("Install Homebrew", "running")}, "brew", "Installing…",
                                 [](const SharedInstallProgress&) -> DockerInstallResult { throw Error("disk full"); });
  ASSERT_TRUE(testing::wait_until_finished(progress_));
  const auto record = read(progress_);
  EXPECT_EQ(record.phase, "error");
  EXPECT_EQ(record.message, "disk full");
  // An exception carries no steps, so the last reported ones stay in the record, and this step
  // still reads "running" although the run has ended as an error.
  EXPECT_EQ(testing::step_texts(record.steps), (std::vector<std::string>{"Install Homebrew|running|-"}));
}

TEST_F(InstallProgressTest, ADamagedRecordStartsNothing) {
  poison(progress_);
  install_log::InstallLog::append("kept");
  bool ran = false;
  const auto result = DockerInstall::start_operation(progress_, {}, "brew", "Installing…", [&](const SharedInstallProgress&) {
    ran = true;
    return DockerInstallResult{};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.phase, "error");
  EXPECT_EQ(result.message, "poisoned lock: another task failed inside");
  // The log is cleared only once a run is accepted, so the line written before this refused start
  // is still there.
  EXPECT_EQ(install_log::InstallLog::tail(1), (std::vector<std::string>{"kept"}));
}

// ---- Homebrew ----

class BrewInstallTest : public InstallProgressTest {
 protected:
  // The administrator prompt stand-in: runs its arguments as they are.
  void pass_through_admin_prompt() {
    const auto pkexec = runtime_.fakes.bin_dir() / "pkexec";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run.
    std::ofstream(pkexec) << "#!/bin/sh\nexec \"$@\"\n";
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
  }

  std::string admin_script() {
    const auto calls = runtime_.fakes.args("pkexec");
    EXPECT_EQ(calls.size(), 1u);
    // Returns an empty text for an unexpected call, which avoids reading past the end of the list
    // and makes the caller's comparison fail.
    if (calls.empty() || calls[0].size() != 3) return "";
    EXPECT_EQ(calls[0][0], "/bin/sh");
    EXPECT_EQ(calls[0][1], "-c");
    return calls[0][2];
  }
};

TEST_F(BrewInstallTest, AlreadyPresentBrewIsReportedWithoutAnyPrompt) {
  runtime_.install_brew();
  // The fake is installed although it should stay unused: an empty list of its calls then proves
  // that no prompt was made.
  runtime_.fakes.install("pkexec");
  DockerInstall::start_brew_install(progress_);
  ASSERT_TRUE(testing::wait_until_finished(progress_));
  const auto result = DockerInstall::snapshot(progress_);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.started_install);
  EXPECT_EQ(result.phase, "brew");
  EXPECT_EQ(result.message, "Homebrew is already installed.");
  EXPECT_EQ(result.progress_percent, 100);
  EXPECT_EQ(testing::step_texts(result.steps), (std::vector<std::string>{"Install Homebrew|done|-"}));
  EXPECT_EQ(result.log_tail, (std::vector<std::string>{kBanner}));
  EXPECT_TRUE(runtime_.fakes.args("pkexec").empty());
}

TEST_F(BrewInstallTest, CancelledPromptEndsTheRunAsAnError) {
  runtime_.fakes.install("pkexec");
  // This status with no error text gives the general permission message. In the table test below
  // the same status comes with text, and that text becomes the message.
  runtime_.fakes.on("pkexec", {}, {.exit_code = 126});
  const auto started = DockerInstall::start_brew_install(progress_);
  EXPECT_TRUE(started.active);
  EXPECT_EQ(started.phase, "brew");
  EXPECT_EQ(started.message, "Installing Homebrew…");
  EXPECT_EQ(testing::step_texts(started.steps), (std::vector<std::string>{"Install Homebrew|running|brew.sh"}));

  ASSERT_TRUE(testing::wait_until_finished(progress_));
  const auto result = DockerInstall::snapshot(progress_);
  EXPECT_EQ(result.phase, "error");
  EXPECT_EQ(result.message, "Permission denied or operation cancelled.");
  EXPECT_EQ(result.progress_percent, 0);
  EXPECT_EQ(testing::step_texts(result.steps), (std::vector<std::string>{"Install Homebrew|error|-"}));
  EXPECT_EQ(testing::install_log_lines(),
            (std::vector<std::string>{"$ NONINTERACTIVE=1 brew install script (admin)",
                                      "Homebrew install error: Permission denied or operation cancelled."}));
  // Outside text reaches the shell as one quoted word, and only over HTTPS.
  EXPECT_EQ(admin_script(),
            "script=\"$(curl -fsSL --proto '=https' --proto-redir '=https' "
            "'https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh')\" && "
            "NONINTERACTIVE=1 /bin/bash -c \"$script\"");
}

TEST(BrewInstallFailureTest, FailuresOfThePromptAndOfTheScript) {
  struct Case {
    std::string name;
    std::optional<testing::FakeReply> admin;  // none: no prompt program at all
    std::string message;
    std::string log_line;
  };
  // The cases fail at three different points: the prompt cannot be shown, the prompt is dismissed,
  // or everything appears to work but no brew exists afterwards. The last one shows that success
  // depends on finding brew and not on the exit status alone. The line break at the end of the
  // dismissal text is removed from the message.
  const std::vector<Case> cases = {
      {"no prompt program", std::nullopt, "Could not request admin access: " + kNoPkexec,
       "Homebrew install error: Could not request admin access: " + kNoPkexec},
      {"dismissed", testing::FakeReply{.err = "Error executing command as another user: Request dismissed\n", .exit_code = 126},
       "Error executing command as another user: Request dismissed",
       "Homebrew install error: Error executing command as another user: Request dismissed"},
      {"script ran but no brew", testing::FakeReply{}, "Homebrew install finished but brew was not found. Try again.",
       "Homebrew install finished but brew binary was not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own runtime, so a pkexec installed for one case cannot be found by
    // another.
    testing::FakeRuntime runtime;
    if (c.admin) {
      runtime.fakes.install("pkexec");
      runtime.fakes.on("pkexec", {}, *c.admin);
    }
    // The synchronous form returns its result directly, so no waiting is needed.
    const auto result = DockerInstall::install_brew_sync(new_progress());
    EXPECT_EQ(result.phase, "error");
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.log_tail.back(), c.log_line);
  }
}

TEST_F(BrewInstallTest, TheScriptComesFromTheStoredAddressAndRunsUnattended) {
  db::Database::open().set_setting(kHomebrewInstallUrlKey, "https://mirror.example/install.sh");
  pass_through_admin_prompt();
  // The redirection in the fake script creates the file but not its directory.
  std::filesystem::create_directories(runtime_.brew().parent_path());
  runtime_.fakes.install("curl");
  // What the fake curl prints is run as the install script. It writes the value of NONINTERACTIVE
  // to the path of brew, so one file both lets brew be found and shows that the variable arrived
  // as 1.
  runtime_.fakes.on("curl", {}, {.out = "printf %s \"$NONINTERACTIVE\" > " + text::shell_quote(runtime_.brew().string()) + "\n"});

  const auto progress = new_progress();
  const auto result = DockerInstall::install_brew_sync(progress);
  // The shell has already removed the quotes, so curl receives the bare words.
  EXPECT_EQ(runtime_.fakes.args("curl"),
            (std::vector<Args>{{"-fsSL", "--proto", "=https", "--proto-redir", "=https", "https://mirror.example/install.sh"}}));
  EXPECT_EQ(testing::read_file(runtime_.brew()), "1");
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.started_install);
  EXPECT_EQ(result.message, "Homebrew installed successfully.");
  EXPECT_EQ(result.progress_percent, 100);
  EXPECT_EQ(testing::step_texts(result.steps), (std::vector<std::string>{"Install Homebrew|done|" + runtime_.brew().string()}));
  EXPECT_EQ(result.log_tail.back(), "Homebrew install finished successfully.");
  // The record still holds the last report, 30 percent and running, while the returned result says
  // 100. Storing the final result is left to start_operation, which is not involved here.
  EXPECT_EQ(read(progress).message, "Installing Homebrew…");
  EXPECT_EQ(read(progress).progress_percent, 30);
  EXPECT_EQ(testing::step_texts(read(progress).steps), (std::vector<std::string>{"Install Homebrew|running|macOS may ask for your password…"}));
}

TEST_F(BrewInstallTest, AFailedDownloadRunsNothing) {
  pass_through_admin_prompt();
  runtime_.fakes.install("curl");
  // The fake prints a script and fails as well. An assignment takes on the exit status of its
  // command substitution, so status 22 stops the chain at "&&" and bash never receives the text.
  // The message then comes from the error output of curl, without its line break.
  runtime_.fakes.on("curl", {}, {.out = "echo should-not-run\n", .err = "curl: (22) The requested URL returned error: 404\n", .exit_code = 22});
  const auto result = DockerInstall::install_brew_sync(new_progress());
  EXPECT_EQ(result.message, "curl: (22) The requested URL returned error: 404");
  EXPECT_EQ(result.log_tail.back(), "Homebrew install error: curl: (22) The requested URL returned error: 404");
}

}  // namespace
}  // namespace harvoke::docker_install
