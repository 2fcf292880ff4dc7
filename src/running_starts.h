// Which projects this program is building right now. Their stored "starting" stands until the
// build has written its outcome, whatever a live check sees of the half-built containers.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace harvoke {

class RunningStarts {
 public:
  // Marks the project's start as running for the life of the mark.
  class Mark {
   public:
    Mark(RunningStarts& starts, std::string project_id);
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();

   private:
    RunningStarts& starts_;
    std::string project_id_;
  };

  Mark mark(const std::string& project_id) { return Mark(*this, project_id); }
  bool running(const std::string& project_id) const;

 private:
  mutable std::mutex mutex_;
  // A multiset: two starts of one project at once each hold their own mark.
  std::multiset<std::string> running_;
};

}  // namespace harvoke
