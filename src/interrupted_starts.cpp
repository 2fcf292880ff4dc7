#include "interrupted_starts.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "files.h"
#include "lifecycle_lock.h"

namespace harvoke::interrupted_starts {

namespace {

bool stored_starting(db::Database& db, const std::string& project_id) {
  const auto row = db.get_project(project_id);
  return row && row->status == models::ProjectStatus::Starting;
}

// The mark of a stop holds this word; a start's is empty.
constexpr std::string_view kStopMark = "stop";

void write_mark(const std::string& project_id, Work work) {
  const auto file = mark_path(project_id);
  files::create_folders(file.parent_path());
  files::write(file, work == Work::Stop ? kStopMark : "");
}

std::string_view reason_marked(const std::string& project_id) {
  try {
    if (files::read_text(mark_path(project_id)) == kStopMark) return kStopMessage;
  } catch (const std::exception&) {
    // A mark gone meanwhile, or unreadable: the start's reason.
  }
  return kMessage;
}

// Whether a start, stop, rebuild or delete of the project runs: it stores its own outcome.
bool in_hand(const std::string& project_id) { return lifecycle_lock::running(project_id).has_value(); }

// A start takes its lock before it writes "starting" and stores its outcome before it lets go,
// and it drops the mark once it holds the lock. So: a row still "starting" after the lock was
// seen free belongs to a start that ended with its program, and a start that takes the lock
// after the mark was written either drops the mark itself or is seen holding the lock below.
bool settle_or_throw(db::Database& db, const std::string& project_id) {
  if (!stored_starting(db, project_id) || in_hand(project_id)) return false;
  write_mark(project_id, Work::Start);
  if (in_hand(project_id)) {
    clear(project_id);
    return false;
  }
  // A start that ended just before the lock test has stored its outcome by now.
  auto row = db.get_project(project_id);
  if (!row || row->status != models::ProjectStatus::Starting) {
    clear(project_id);
    return false;
  }
  store_unfinished(db, std::move(*row));
  return true;
}

}  // namespace

bool settle(db::Database& db, const std::string& project_id) {
  try {
    return settle_or_throw(db, project_id);
  } catch (const std::exception&) {
    // The row stays "starting"; the next check tries again.
    return false;
  }
}

void settle_all(db::Database& db) {
  std::vector<models::Project> projects;
  try {
    projects = db.list_projects();
  } catch (const std::exception&) {
    return;
  }
  for (const auto& project : projects) {
    if (project.status == models::ProjectStatus::Starting) settle(db, project.id);
  }
}

void store_unfinished(db::Database& db, models::Project project) {
  project.status = models::ProjectStatus::Error;
  project.url.reset();
  project.updated_at = db::now_iso();
  db.update_project(project);
}

void store_cut_off(db::Database& db, models::Project project, Work work) {
  try {
    // The mark first: the row says error only with its reason beside it.
    write_mark(project.id, work);
    store_unfinished(db, std::move(project));
  } catch (const std::exception&) {
    // Still "starting" once the lock is let go: the next check settles it.
  }
}

bool marked(const std::string& project_id) { return files::exists(mark_path(project_id)); }

void clear(const std::string& project_id) {
  std::error_code ignored;
  std::filesystem::remove(mark_path(project_id), ignored);
}

models::EnvironmentStatus as_interrupted(models::EnvironmentStatus live) {
  live.status = models::ProjectStatus::Error;
  live.health = models::EnvironmentHealth::Healthy;
  live.url.reset();
  live.message = std::string(reason_marked(live.project_id));
  return live;
}

std::filesystem::path mark_path(const std::string& project_id) {
  return lifecycle_lock::lock_path(project_id).replace_extension(".interrupted");
}

}  // namespace harvoke::interrupted_starts
