#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error.h"
#include "platform.h"
#include "text.h"
#include "uuid.h"

namespace harvoke::files {

namespace {

Error system_error(int code) { return Error(std::system_category().message(code)); }

// How a file is opened only to look at it: no read permission needed.
#ifdef O_PATH
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = O_RDONLY;
#endif

// Closes the descriptor at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show here.
  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw system_error(errno);
  }

 private:
  int fd_;
};

// The UTF-8 routines work on 32-bit offsets, so very large texts go through them in windows
// that end at the start of a character.
template <class Window>
void each_window(std::string_view content, Window&& window) {
  constexpr std::size_t kWindow = std::size_t{1} << 30;
  while (content.size() > kWindow) {
    std::size_t cut = kWindow;
    while (cut > 0 && (static_cast<unsigned char>(content[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = kWindow;
    if (!window(content.substr(0, cut))) return;
    content.remove_prefix(cut);
  }
  window(content);
}

bool is_valid_utf8(std::string_view content) {
  bool valid = true;
  each_window(content, [&valid](std::string_view part) { return valid = text::is_valid_utf8(part); });
  return valid;
}

std::string lossy_utf8(std::string_view content) {
  std::string out;
  each_window(content, [&out](std::string_view part) {
    out += text::lossy_utf8(part);
    return true;
  });
  return out;
}

void write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The file `path` names once every symbolic link on the way is followed; it need not exist.
std::filesystem::path resolve_links(const std::filesystem::path& path) {
  // The limit Linux puts on links followed in one lookup.
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(current, error);
    if (error) throw Error(error.message());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  throw system_error(ELOOP);
}

}  // namespace

void create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw Error(error.message());
}

std::string read_bytes(const std::filesystem::path& path) {
  // Non-blocking open, then only regular files are read: a fifo or device named like a project
  // file must not hang or flood the reader.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) throw system_error(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw system_error(errno);
  if (S_ISDIR(status.st_mode)) throw system_error(EISDIR);
  if (!S_ISREG(status.st_mode)) throw Error("not a regular file");

  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
  return content;
}

std::string read_text(const std::filesystem::path& path) {
  std::string content = read_bytes(path);
  if (!is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
  return content;
}

std::string read_lossy_text(const std::filesystem::path& path) {
  std::string content = read_bytes(path);
  if (is_valid_utf8(content)) return content;
  return lossy_utf8(content);
}

bool exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void write(const std::filesystem::path& path, std::string_view content) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) throw system_error(errno);
  write_all(file.get(), content);
  file.close();
}

namespace {

// The new file gets the old one's owner and group where this process may give them (root may;
// an owner may pick one of its own groups); otherwise it stays the writer's.
void keep_owner(int fd, const struct stat& old) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (errno != EPERM) throw system_error(errno);
  if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) throw system_error(errno);
}

// Makes the rename itself durable: a crash after it must not bring the old file back.
void sync_folder(const std::filesystem::path& folder) {
  Descriptor handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder the user may write but not read cannot be synced; the file is replaced all the same.
  if (handle.get() < 0 && errno == EACCES) return;
  if (handle.get() < 0) throw system_error(errno);
  // EINVAL: a file system without folder syncs.
  if (::fsync(handle.get()) != 0 && errno != EINVAL) throw system_error(errno);
}

}  // namespace

void replace(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = resolve_links(path);
  struct stat status {};
  const bool existed = ::stat(target.c_str(), &status) == 0;
  // Renaming over a file needs only the folder's permission; the file's own decides, as it
  // does for a write in place.
  if (existed && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) throw system_error(errno);
  const mode_t mode = existed ? (status.st_mode & 07777) : 0666;

  std::filesystem::path temporary = target;
  temporary += "." + uuid::new_v4() + ".tmp";
  try {
    // Created with the old bits (the umask can only take some away), then given exactly
    // those bits and the old ACL before anything is written, so a private file is never
    // readable by others on the way. The owner goes first: changing it may clear set-id bits.
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) throw system_error(errno);
    if (existed) {
      keep_owner(file.get(), status);
      if (::fchmod(file.get(), mode) != 0) throw system_error(errno);
      const Descriptor old(::open(target.c_str(), kPathOnly | O_NOFOLLOW | O_CLOEXEC));
      if (old.get() < 0) throw system_error(errno);
      platform::copy_acl(old.get(), file.get());
    }
    write_all(file.get(), content);
    if (::fsync(file.get()) != 0) throw system_error(errno);
    file.close();
  } catch (const Error&) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw Error(error.message());
  }
  sync_folder(target.parent_path());
}

}  // namespace harvoke::files
