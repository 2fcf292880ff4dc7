// Sharing a project folder with the users containers run as (declared in platform.h).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "error.h"
#include "platform.h"

#ifndef __APPLE__
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#endif

namespace harvoke::platform {

namespace fs = std::filesystem;

std::optional<FileOwner> owner_of_container_writes([[maybe_unused]] const fs::path& folder) {
#ifdef __APPLE__
  return std::nullopt;
#else
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FileOwner{info.st_uid, info.st_gid};
#endif
}

#ifndef __APPLE__
namespace {

// An ACL that frees itself.
class Acl {
 public:
  explicit Acl(acl_t acl) : acl_(acl) {}
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  ~Acl() {
    if (acl_ != nullptr) acl_free(acl_);
  }
  acl_t get() const { return acl_; }
  acl_t* address() { return &acl_; }

  // Its short text form ("u::rwx,u:33:rwx,..."), to tell whether a change changed anything.
  std::string text() const {
    char* text = acl_to_any_text(acl_, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    if (text == nullptr) return {};
    std::string copy(text);
    acl_free(text);
    return copy;
  }

 private:
  acl_t acl_;
};

// The named-user entry of `uid`, created when the ACL has none. False when it cannot be made.
bool user_entry(Acl& acl, uid_t uid, acl_entry_t* found) {
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, found) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(*found, &tag) != 0 || tag != ACL_USER) continue;
    auto* qualifier = static_cast<uid_t*>(acl_get_qualifier(*found));
    if (qualifier == nullptr) continue;
    const bool same = *qualifier == uid;
    acl_free(qualifier);
    if (same) return true;
  }
  return acl_create_entry(acl.address(), found) == 0 && acl_set_tag_type(*found, ACL_USER) == 0 &&
         acl_set_qualifier(*found, &uid) == 0;
}

// Gives each of `users` read and write (and execute when asked) in `acl`, and widens the mask to
// let them have it. False when the ACL could not be changed.
bool grant(Acl& acl, std::initializer_list<uid_t> users, bool execute) {
  for (const uid_t uid : users) {
    acl_entry_t entry = nullptr;
    acl_permset_t permissions = nullptr;
    if (!user_entry(acl, uid, &entry) || acl_get_permset(entry, &permissions) != 0) return false;
    acl_add_perm(permissions, ACL_READ);
    acl_add_perm(permissions, ACL_WRITE);
    if (execute) acl_add_perm(permissions, ACL_EXECUTE);
    if (acl_set_permset(entry, permissions) != 0) return false;
  }
  return acl_calc_mask(acl.address()) == 0;
}

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Shares the file or folder open as `fd` (a path-only descriptor, so the ACL calls reach it by
// its /proc name and never through a link); a folder also gets default entries when `defaults`
// holds.
void share_entry(int fd, bool folder, std::initializer_list<uid_t> users, bool defaults) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Acl access(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (access.get() == nullptr) return;  // no ACLs on this file system
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const std::string before = access.text();
  if (!grant(access, users, folder || (info.st_mode & 0111) != 0)) return;
  // A file that is not the program's to change (EPERM) is left as it is.
  if (access.text() != before && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) return;
  if (!folder || !defaults) return;

  Acl inherited(acl_get_file(path.c_str(), ACL_TYPE_DEFAULT));
  if (inherited.get() == nullptr) return;
  const std::string inherited_before = inherited.text();
  // Without default entries yet, new entries start from the folder's own.
  Acl fresh(acl_entries(inherited.get()) == 0 ? acl_dup(access.get()) : nullptr);
  Acl& target = fresh.get() != nullptr ? fresh : inherited;
  if (!grant(target, users, true) || target.text() == inherited_before) return;
  acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, target.get());
}

// Shares the entry `name` of the open folder `parent`, and everything below it when `tree`.
// A link is never followed: what a container writes into the project (it may swap a folder for
// a link at any moment) cannot lead the program to files outside it.
void share_at(int parent, const char* name, std::initializer_list<uid_t> users, bool tree) {
  const Descriptor entry(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  // A file with a second name may be a file outside the project, linked in where the system
  // allows that: it is left as it is.
  if (S_ISREG(info.st_mode) && info.st_nlink > 1) return;
  const bool folder = S_ISDIR(info.st_mode);
  share_entry(entry.get(), folder, users, tree);
  if (!tree || !folder) return;

  const int listing_fd = ::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;  // not readable: left as it is
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* child = ::readdir(listing.get())) {
    if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
    share_at(::dirfd(listing.get()), child->d_name, users, true);
  }
}

}  // namespace
#endif

void share_for_writing([[maybe_unused]] const fs::path& folder, [[maybe_unused]] const fs::path& entry,
                       [[maybe_unused]] uint32_t uid, [[maybe_unused]] const FileOwner& owner,
                       [[maybe_unused]] ShareDepth depth) {
#ifndef __APPLE__
  if (entry.is_absolute()) return;
  std::vector<std::string> names;
  for (const auto& name : entry.lexically_normal()) {
    if (name == "..") return;  // not below the folder
    if (!name.empty() && name != ".") names.push_back(name.string());
  }
  if (names.empty()) names.emplace_back(".");

  // Every step below `folder` is taken without following a link.
  auto parent = std::make_unique<Descriptor>(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i + 1 < names.size() && parent->get() >= 0; ++i) {
    parent = std::make_unique<Descriptor>(
        ::openat(parent->get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (parent->get() < 0) return;
  share_at(parent->get(), names.back().c_str(), {uid, owner.uid}, depth == ShareDepth::Tree);
#endif
}

void copy_acl([[maybe_unused]] int from, [[maybe_unused]] int to) {
#ifndef __APPLE__
  const Acl access(acl_get_file(("/proc/self/fd/" + std::to_string(from)).c_str(), ACL_TYPE_ACCESS));
  if (access.get() == nullptr) return;  // no ACLs on this file system
  if (acl_set_fd(to, access.get()) != 0) throw Error(std::system_category().message(errno));
#endif
}

}  // namespace harvoke::platform
