#include "running_starts.h"

namespace harvoke {

RunningStarts::Mark::Mark(RunningStarts& starts, std::string project_id)
    : starts_(starts), project_id_(std::move(project_id)) {
  const std::lock_guard lock(starts_.mutex_);
  starts_.running_.insert(project_id_);
}

RunningStarts::Mark::~Mark() {
  const std::lock_guard lock(starts_.mutex_);
  starts_.running_.erase(starts_.running_.find(project_id_));
}

bool RunningStarts::running(const std::string& project_id) const {
  const std::lock_guard lock(mutex_);
  return running_.contains(project_id);
}

}  // namespace harvoke
