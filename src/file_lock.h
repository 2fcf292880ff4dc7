// A lock on a file, shared between threads and between programs: an open file description lock,
// which each FileLock holds through its own opening of the file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace harvoke::file_lock {

// Bytes of the file a lock covers; a length of 0 reaches past its end, whatever its length.
// A lock need not cover bytes the file has: its range can say something of its own.
struct Range {
  off_t start = 0;
  off_t length = 0;
  bool operator==(const Range&) const = default;
};

class FileLock {
 public:
  enum class Mode { Wait, IfFree };

  // Creates the file (and its folder) when missing and takes the lock: Wait blocks until it is
  // free; IfFree answers at once, then held() tells whether it was. Throws Error with the
  // system's own message when the file cannot be opened.
  explicit FileLock(const std::filesystem::path& file, Mode mode = Mode::Wait, Range range = {});
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The range of a lock that some FileLock, of this program or another, holds over part of the
// file; none when no lock is held. Only asks: the lock is never taken, so two askers never see
// each other. A missing file is not locked. Throws Error with the system's own message when the
// file cannot be asked.
std::optional<Range> held_range(const std::filesystem::path& file);

}  // namespace harvoke::file_lock
