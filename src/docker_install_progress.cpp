// Installer results and the shared progress record: how every installer reports, and the one
// background run at a time that keeps it moving.
#include "docker_install_progress.h"

#include <system_error>
#include <thread>

#include "docker_install.h"
#include "install_log.h"
#include "text.h"

namespace harvoke {

// Works on a copy and reads the log at the moment of the call, so a line has to be appended before
// this runs to appear in the tail. The path is converted lossily, since a file name need not be
// valid UTF-8.
models::DockerInstallResult models::DockerInstallResult::with_logs() const {
  DockerInstallResult result = *this;
  result.log_path = text::lossy_utf8(install_log::InstallLog::path().string());
  result.log_tail = install_log::InstallLog::tail(40);
  return result;
}

namespace docker_install {

namespace {

// Shown from the moment a run is claimed until the installer's first update_progress, for example
// 5 and then 20 for the brew install of colima.
constexpr uint8_t kFirstPercent = 5;

// Leaves the log fields alone; callers add them with with_logs once the record's lock has been
// released.
models::DockerInstallResult result_of(const DockerInstallProgress& record) {
  models::DockerInstallResult result;
  result.success = record.success;
  result.started_install = record.started_install;
  result.opened_app = record.opened_app;
  result.active = record.active;
  result.finished = record.finished;
  result.phase = record.phase;
  result.progress_percent = record.progress_percent;
  result.download_bytes = record.download_bytes;
  result.download_total_bytes = record.download_total_bytes;
  result.message = record.message;
  result.steps = record.steps;
  return result;
}

// The end of a run: the result's outcome, and the record no longer active whatever the
// result says. A damaged record keeps its last values.
void store_result(const SharedInstallProgress& progress, const models::DockerInstallResult& result) {
  try {
    // The whole outcome is written under one lock, so a status reader cannot see the run finished
    // with the message or steps of an earlier stage.
    progress->with([&](DockerInstallProgress& record) {
      record.phase = result.phase;
      record.message = result.message;
      record.steps = result.steps;
      record.download_bytes = result.download_bytes;
      record.download_total_bytes = result.download_total_bytes;
      record.success = result.success;
      record.started_install = result.started_install;
      record.opened_app = result.opened_app;
      record.progress_percent = result.progress_percent;
      record.active = false;
      record.finished = true;
    });
  } catch (const PoisonedLock&) {
  }
}

// An installer that throws still ends its run, as a failure with the steps as they stood:
// otherwise the record would stay active and refuse every later installation.
models::DockerInstallResult run_to_result(const SharedInstallProgress& progress, const DockerInstall::Installer& installer) {
  try {
    return installer(progress);
  } catch (const std::exception& error) {
    // The steps come from the record because the installer's own list is lost with the exception;
    // they are those of its last update_progress, or the first steps if it made none.
    return DockerInstall::fail(top_level_message(error), DockerInstall::snapshot(progress).steps);
  }
}

}  // namespace

models::WorkflowStep DockerInstall::step(std::string name, std::string status, std::optional<std::string> message) {
  return {std::move(name), std::move(status), std::move(message)};
}

models::DockerInstallResult DockerInstall::fail(std::string message, std::vector<models::WorkflowStep> steps) {
  models::DockerInstallResult result;
  result.phase = "error";
  result.message = std::move(message);
  result.steps = std::move(steps);
  result.finished = true;
  return result.with_logs();
}

// The percent is 100 whatever the phase, so a result with phase "starting" is still a finished
// success, as when Colima has just been started.
models::DockerInstallResult DockerInstall::succeed(std::string phase, std::string message,
                                                   std::vector<models::WorkflowStep> steps, bool started_install,
                                                   bool opened_app) {
  models::DockerInstallResult result;
  result.phase = std::move(phase);
  result.message = std::move(message);
  result.steps = std::move(steps);
  result.success = true;
  result.started_install = started_install;
  result.opened_app = opened_app;
  result.finished = true;
  result.progress_percent = 100;
  return result.with_logs();
}

// Changes what is displayed and leaves the active and finished flags and the byte counters as they
// were; only start_operation and store_result open and close a run.
void DockerInstall::update_progress(const SharedInstallProgress& progress, const std::vector<models::WorkflowStep>& steps,
                                    std::string message, std::string phase, uint8_t percent) {
  try {
    progress->with([&](DockerInstallProgress& record) {
      record.steps = steps;
      record.message = std::move(message);
      record.phase = std::move(phase);
      record.progress_percent = percent;
    });
  } catch (const PoisonedLock&) {
  }
}

// Copies the record under the lock and reads the log afterwards. With a poisoned lock the copy
// stays at its defaults: no steps, percent 0.
models::DockerInstallResult DockerInstall::snapshot(const SharedInstallProgress& progress) {
  DockerInstallProgress copy;
  try {
    copy = progress->with([](const DockerInstallProgress& record) { return record; });
  } catch (const PoisonedLock&) {
  }
  return result_of(copy).with_logs();
}

models::DockerInstallResult DockerInstall::start_operation(const SharedInstallProgress& progress,
                                                           std::vector<models::WorkflowStep> first_steps,
                                                           std::string first_phase, std::string first_message,
                                                           Installer installer) {
  std::optional<DockerInstallProgress> running;
  try {
    // Checking for a run and claiming the record happen under one lock. If two calls arrive
    // together, the first sets active and the second gets a copy of that run's state instead of
    // starting another.
    progress->with([&](DockerInstallProgress& record) {
      if (record.active) {
        running = record;
        return;
      }
      // Cleared only once the record is claimed, so a call that finds a run in progress does not
      // wipe that run's log.
      install_log::InstallLog::clear();
      record = DockerInstallProgress{};
      record.phase = std::move(first_phase);
      record.message = std::move(first_message);
      // Copied, not moved: the branch for a thread that cannot be created still needs these steps.
      record.steps = first_steps;
      record.active = true;
      record.progress_percent = kFirstPercent;
    });
  } catch (const PoisonedLock& damaged) {
    // The record can never be written again, so a run could report nothing: start none.
    return fail(damaged.message(), {});
  }
  if (running) return result_of(*running).with_logs();

  try {
    // The thread is detached, so it holds its own shared pointer and installer; both outlive this
    // call.
    std::thread([progress, installer = std::move(installer)] {
      store_result(progress, run_to_result(progress, installer));
    }).detach();
  } catch (const std::system_error&) {
    // No thread will end this run, so it is closed here; otherwise active would stay set and block
    // later installations.
    store_result(progress, fail("failed to spawn thread", std::move(first_steps)));
  }
  // May already show later progress, or even the final result, if the thread was quick.
  return snapshot(progress);
}

}  // namespace docker_install
}  // namespace harvoke
