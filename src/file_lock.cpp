#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error.h"
#include "files.h"

namespace harvoke::file_lock {

FileLock::FileLock(const std::filesystem::path& file, Mode mode) {
  files::create_folders(file.parent_path());
  // Close-on-exec: a child that inherited the descriptor would hold the lock for its whole life.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) throw Error(std::system_category().message(errno));
  const int operation = mode == Mode::Shared ? LOCK_SH : mode == Mode::Wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd_, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return;
    const Error cause(std::system_category().message(errno));
    ::close(fd_);
    throw cause;
  }
  held_ = true;
}

FileLock::~FileLock() { ::close(fd_); }

}  // namespace harvoke::file_lock
