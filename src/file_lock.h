// A lock on a file, shared between threads and between programs (flock).
#pragma once

#include <filesystem>

namespace harvoke::file_lock {

class FileLock {
 public:
  enum class Mode { Wait, IfFree, Shared };

  // Creates the file (and its folder) when missing and takes the lock: Wait blocks until it is
  // free; IfFree answers at once, then held() tells whether it was; Shared waits only for an
  // exclusive holder and keeps out exclusive ones while held. Throws Error with the system's
  // own message when the file cannot be opened.
  explicit FileLock(const std::filesystem::path& file, Mode mode = Mode::Wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace harvoke::file_lock
