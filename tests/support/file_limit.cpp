#include "support/file_limit.h"

#include <stdexcept>

namespace harvoke::testing {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  // Without this the kernel ends the process with SIGXFSZ instead of failing the write.
  previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) throw std::runtime_error("getrlimit failed");
  rlimit limited = previous_;
  limited.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previous_handler_);
}

}  // namespace harvoke::testing
