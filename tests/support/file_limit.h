// A cap on the size of files this process writes, so tests can make a write fail half way
// (as a full disk would) whatever user they run as.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace harvoke::testing {

// Until the end of the scope, writes beyond `bytes` fail with EFBIG ("File too large").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace harvoke::testing
