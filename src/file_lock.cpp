#include "file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error.h"
#include "files.h"

namespace harvoke::file_lock {

namespace {

struct flock lock_over(Range bytes, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = bytes.start;
  range.l_len = bytes.length;
  range.l_pid = 0;  // open file description locks want 0 here
  return range;
}

Error system_error(int number) { return Error(std::system_category().message(number)); }

}  // namespace

FileLock::FileLock(const std::filesystem::path& file, Mode mode, Range bytes) {
  files::create_folders(file.parent_path());
  // Close-on-exec: a child that inherited the descriptor would hold the lock for its whole life.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) throw system_error(errno);
  struct flock range = lock_over(bytes, F_WRLCK);
  const int command = mode == Mode::IfFree ? F_OFD_SETLK : F_OFD_SETLKW;
  while (::fcntl(fd_, command, &range) != 0) {
    if (errno == EINTR) continue;
    if (mode == Mode::IfFree && (errno == EAGAIN || errno == EACCES)) return;
    const Error cause = system_error(errno);
    ::close(fd_);
    throw cause;
  }
  held_ = true;
}

FileLock::~FileLock() { ::close(fd_); }

std::optional<Range> held_range(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw system_error(errno);
  }
  // The lock that would conflict with an exclusive one over the whole file, if any holder has
  // one; nothing is taken.
  struct flock range = lock_over({}, F_WRLCK);
  int result;
  while ((result = ::fcntl(fd, F_OFD_GETLK, &range)) != 0 && errno == EINTR) {
  }
  const int number = errno;
  ::close(fd);
  if (result != 0) throw system_error(number);
  if (range.l_type == F_UNLCK) return std::nullopt;
  return Range{range.l_start, range.l_len};
}

}  // namespace harvoke::file_lock
