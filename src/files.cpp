#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "error.h"
#include "platform.h"
#include "text.h"
#include "uuid.h"

namespace harvoke::files {

namespace {

Error system_error(int code) { return Error(std::system_category().message(code)); }

// How a folder or file is opened only to reach or look at it: no read permission needed.
#ifdef O_PATH
constexpr int kPathOnly = O_PATH;
#else
constexpr int kPathOnly = O_RDONLY;
#endif

// The limit Linux puts on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Closes the descriptor at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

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

namespace {

// Reads the file opened as `file`. Opened without blocking, so only regular files are read: a
// fifo or device named like a project file must not hang or flood the reader.
std::string read_whole(const Descriptor& file) {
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

}  // namespace

std::string read_bytes(const std::filesystem::path& path) {
  return read_whole(Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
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

// Makes the rename in the folder open as `folder` durable: a crash after it must not bring the
// old file back.
void sync_folder(int folder) {
  Descriptor handle(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder the user may write but not read cannot be synced; the file is replaced all the same.
  if (handle.get() < 0 && errno == EACCES) return;
  if (handle.get() < 0) throw system_error(errno);
  // EINVAL: a file system without folder syncs.
  if (::fsync(handle.get()) != 0 && errno != EINVAL) throw system_error(errno);
}

// Replaces the entry `name` of the folder open as `folder`, itself never followed if it is a link.
void replace_at(int folder, const std::string& name, std::string_view content) {
  const Descriptor old(::openat(folder, name.c_str(), kPathOnly | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (old.get() < 0 && errno != ENOENT) throw system_error(errno);
  const bool existed = old.get() >= 0;
  struct stat status {};
  if (existed && ::fstat(old.get(), &status) != 0) throw system_error(errno);
  // A link put there since it was looked up.
  if (existed && S_ISLNK(status.st_mode)) throw system_error(ELOOP);
  // Renaming over a file needs only the folder's permission; the file's own decides, as it
  // does for a write in place.
  if (existed && ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) throw system_error(errno);
  const mode_t mode = existed ? (status.st_mode & 07777) : 0666;

  const std::string temporary = name + "." + uuid::new_v4() + ".tmp";
  const auto remove_temporary = [&] { ::unlinkat(folder, temporary.c_str(), 0); };
  try {
    // Created with the old bits (the umask can only take some away), then given exactly
    // those bits and the old ACL before anything is written, so a private file is never
    // readable by others on the way. The owner goes first: changing it may clear set-id bits.
    Descriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) throw system_error(errno);
    if (existed) {
      keep_owner(file.get(), status);
      if (::fchmod(file.get(), mode) != 0) throw system_error(errno);
      platform::copy_acl(old.get(), file.get());
    }
    write_all(file.get(), content);
    if (::fsync(file.get()) != 0) throw system_error(errno);
    file.close();
  } catch (const Error&) {
    remove_temporary();
    throw;
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    remove_temporary();
    throw system_error(error);
  }
  sync_folder(folder);
}

// A walk down a folder that never leaves it: each level is opened without following a link,
// and a link met on the way is read and its target walked in its place while it stays inside.
class Walk {
 public:
  explicit Walk(const std::filesystem::path& folder) : folder_(folder.lexically_normal()) {
    if (!folder_.has_filename()) folder_ = folder_.parent_path();
    std::error_code ignored;
    real_folder_ = std::filesystem::canonical(folder, ignored);
    // Opened as given: "link/.." is where the system says, as for docker's mount of it; the
    // normal form only names things.
    levels_.emplace_back(::open(folder.c_str(), kPathOnly | O_DIRECTORY | O_CLOEXEC));
    if (levels_.back().get() < 0) throw system_error(errno);
  }

  // The folder the walk stands in.
  int folder() const { return levels_.back().get(); }
  // Where that folder lies below the walked one.
  std::filesystem::path below() const {
    std::filesystem::path path;
    for (const auto& name : names_) path /= name;
    return path;
  }

  // Walks to the folder that holds the entry `relative` names and answers the entry's name
  // there ("." for the folder itself). The entry may be missing; a missing folder on the way is
  // made when `make_folders` holds, else none is answered. With `enter_last` the entry is a
  // folder walked into as well (and made when missing), and "." is answered.
  std::optional<std::string> to(const std::filesystem::path& relative, bool make_folders, bool enter_last = false) {
    std::deque<Step> pending;
    push_front(pending, relative, kGiven);
    int links = 0;
    while (!pending.empty()) {
      const Step step = pending.front();
      pending.pop_front();
      const std::string& name = step.name;
      if (name == "..") {
        if (names_.empty()) throw outside(relative, step, pending);
        levels_.pop_back();
        names_.pop_back();
        continue;
      }
      struct stat status {};
      if (::fstatat(folder(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) throw system_error(errno);
        if (pending.empty() && !enter_last) return name;
        if (!make_folders) return std::nullopt;
        if (::mkdirat(folder(), name.c_str(), 0777) != 0 && (errno != EEXIST || ++links > kMaxLinks)) {
          throw system_error(errno);
        }
        pending.push_front(step);  // looked at again: something else may have taken the name
        continue;
      }
      if (S_ISLNK(status.st_mode)) {
        if (++links > kMaxLinks) throw system_error(ELOOP);
        follow(name, pending);
        continue;
      }
      if (pending.empty() && !enter_last) return name;
      if (!S_ISDIR(status.st_mode)) throw system_error(ENOTDIR);
      Descriptor next(::openat(folder(), name.c_str(), kPathOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        // Swapped for a link (or a file) since it was looked at: looked at again.
        if ((errno != ELOOP && errno != ENOTDIR) || ++links > kMaxLinks) throw system_error(errno);
        pending.push_front(step);
        continue;
      }
      levels_.push_back(std::move(next));
      names_.push_back(name);
    }
    return ".";
  }

 private:
  // The origin of names the caller gave, not a link.
  static constexpr std::size_t kGiven = SIZE_MAX;

  // One name still to walk, and the link whose target it comes from (an index into links_).
  struct Step {
    std::string name;
    std::size_t link;
  };

  // The names of `path` in front of `pending`, "." and empty ones left out.
  static void push_front(std::deque<Step>& pending, const std::filesystem::path& path, std::size_t link) {
    std::vector<Step> steps;
    for (const auto& name : path.relative_path()) {
      if (!name.empty() && name != ".") steps.push_back({name.string(), link});
    }
    pending.insert(pending.begin(), steps.begin(), steps.end());
  }

  std::filesystem::path shown(const std::filesystem::path& name) const { return folder_ / below() / name; }

  OutsideFolder outside(const std::filesystem::path& link, const std::filesystem::path& target) const {
    return OutsideFolder(link.string() + " links to " + target.string() + ", outside " + folder_.string());
  }

  // The escape by the ".." of `step` from the top of the walk, with what follows it in `pending`:
  // told by the link whose target it belongs to, and where that target leads. A target that
  // comes back in by the folder's name still went through the folder's parent, which the walk
  // never enters: the link is told with its own text and that step.
  OutsideFolder outside(const std::filesystem::path& relative, const Step& step, const std::deque<Step>& pending) const {
    if (step.link == kGiven) return OutsideFolder((folder_ / relative).string() + " is outside " + folder_.string());
    std::filesystem::path target = folder_.parent_path();
    for (auto rest = pending.begin(); rest != pending.end() && rest->link == step.link; ++rest) target /= rest->name;
    const Link& link = links_[step.link];
    if (relative_to_folder(target.lexically_normal())) {
      return OutsideFolder(link.path.string() + " links to " + link.target.string() + ", which leads out of " +
                           folder_.string() + " through ..");
    }
    return outside(link.path, target.lexically_normal());
  }

  // Puts the target of the link `name` in front of `pending`: an absolute one from the top of
  // the walk, when it names a path inside the folder.
  void follow(const std::string& name, std::deque<Step>& pending) {
    char buffer[PATH_MAX];
    const ssize_t size = ::readlinkat(folder(), name.c_str(), buffer, sizeof buffer);
    if (size < 0) throw system_error(errno);
    const std::filesystem::path target(std::string(buffer, static_cast<std::size_t>(size)));
    links_.push_back({shown(name), target});
    if (!target.is_absolute()) return push_front(pending, target, links_.size() - 1);

    const auto inside = relative_to_folder(target);
    if (!inside) throw outside(links_.back().path, target);
    while (levels_.size() > 1) levels_.pop_back();
    names_.clear();
    push_front(pending, *inside, links_.size() - 1);
  }

  // What follows the folder's own path (as given, or with its links resolved) in `path`.
  std::optional<std::filesystem::path> relative_to_folder(const std::filesystem::path& path) const {
    for (const auto& folder : {folder_, real_folder_}) {
      if (folder.empty()) continue;
      auto name = path.begin();
      bool prefix = true;
      for (const auto& part : folder) {
        if (name == path.end() || *name != part) {
          prefix = false;
          break;
        }
        ++name;
      }
      if (!prefix) continue;
      std::filesystem::path rest;
      for (; name != path.end(); ++name) rest /= *name;
      return rest;
    }
    return std::nullopt;
  }

  std::filesystem::path folder_;
  std::filesystem::path real_folder_;
  std::vector<Descriptor> levels_;
  std::vector<std::string> names_;
  // A link followed: its path in the folder and the target it holds.
  struct Link {
    std::filesystem::path path;
    std::filesystem::path target;
  };
  std::vector<Link> links_;
};

// Removes the entry `name` of the folder open as `folder`, a folder with everything in it; a
// link is removed itself, never followed. A missing entry is no error.
void remove_tree_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
  // A folder: EISDIR on Linux, EPERM on macOS (where it may also be a refusal, found below).
  if (errno != EISDIR && errno != EPERM) throw system_error(errno);
  const int handle = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) {
    // Swapped for a link or a file since: that is removed instead.
    if ((errno != ELOOP && errno != ENOTDIR) || ::unlinkat(folder, name.c_str(), 0) != 0) throw system_error(errno);
    return;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(handle), ::closedir);
  if (!listing) {
    const int error = errno;
    ::close(handle);
    throw system_error(error);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const auto& entry_name : names) remove_tree_at(::dirfd(listing.get()), entry_name);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw system_error(errno);
}

}  // namespace

void replace(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path target = resolve_links(path);
  const std::filesystem::path folder = target.parent_path();
  const Descriptor handle(::open(folder.empty() ? "." : folder.c_str(), kPathOnly | O_DIRECTORY | O_CLOEXEC));
  if (handle.get() < 0) throw system_error(errno);
  replace_at(handle.get(), target.filename().string(), content);
}

std::optional<std::string> read_bytes_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  Walk walk(folder);
  const auto name = walk.to(relative, false);
  if (!name) return std::nullopt;
  Descriptor file(::openat(walk.folder(), name->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0 && errno == ENOENT) return std::nullopt;
  return read_whole(file);
}

std::optional<std::string> read_lossy_text_in(const std::filesystem::path& folder,
                                              const std::filesystem::path& relative) {
  std::optional<std::string> content = read_bytes_in(folder, relative);
  if (!content || is_valid_utf8(*content)) return content;
  return lossy_utf8(*content);
}

void replace_in(const std::filesystem::path& folder, const std::filesystem::path& relative, std::string_view content) {
  Walk walk(folder);
  const auto name = walk.to(relative, false);
  if (!name) throw system_error(ENOENT);
  replace_at(walk.folder(), *name, content);
}

std::filesystem::path create_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  Walk walk(folder);
  const std::string name = *walk.to(relative, true);
  // Never truncates a file that is there, nor follows a link put there since.
  const Descriptor file(::openat(walk.folder(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0 && errno != EEXIST) throw system_error(errno);
  return walk.below() / name;
}

std::optional<std::string> read_text_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  std::optional<std::string> content = read_bytes_in(folder, relative);
  if (content && !is_valid_utf8(*content)) throw Error("stream did not contain valid UTF-8");
  return content;
}

bool is_regular_file_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  try {
    Walk walk(folder);
    const auto name = walk.to(relative, false);
    struct stat status {};
    return name && ::fstatat(walk.folder(), name->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
  } catch (const Error&) {
    return false;
  }
}

void write_in(const std::filesystem::path& folder, const std::filesystem::path& relative, std::string_view content) {
  Walk walk(folder);
  const std::string name = *walk.to(relative, true);
  // Truncated only once it is known to be a regular file: never a fifo or device put there.
  Descriptor file(
      ::openat(walk.folder(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.get() < 0) throw system_error(errno);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw system_error(errno);
  if (!S_ISREG(status.st_mode)) throw Error("not a regular file");
  if (::ftruncate(file.get(), 0) != 0) throw system_error(errno);
  write_all(file.get(), content);
  file.close();
}

void create_folders_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  Walk(folder).to(relative, true, true);
}

void copy_in(const std::filesystem::path& folder, const std::filesystem::path& from, const std::filesystem::path& to) {
  Walk source(folder);
  const auto name = source.to(from, false);
  if (!name) throw system_error(ENOENT);
  const Descriptor original(::openat(source.folder(), name->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  const std::string content = read_whole(original);
  struct stat status {};
  if (::fstat(original.get(), &status) != 0) throw system_error(errno);

  Walk target(folder);
  const auto copy_name = target.to(to, false);
  if (!copy_name) throw system_error(ENOENT);
  // Made with the original's bits, which the umask can only take away, then given its ACL before
  // anything is written: whoever the original keeps out (its group, with a mask for others) is
  // kept out of the copy too.
  Descriptor copy(::openat(target.folder(), copy_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           status.st_mode & 0777));
  if (copy.get() < 0) throw system_error(errno);
  platform::copy_acl(original.get(), copy.get());
  write_all(copy.get(), content);
  copy.close();
}

void remove_all_in(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  Walk walk(folder);
  if (walk.to(relative.parent_path(), false, true)) remove_tree_at(walk.folder(), relative.filename().string());
}

}  // namespace harvoke::files
