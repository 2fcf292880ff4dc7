// Sharing a project folder with the users containers run as (declared in platform.h).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform.h"

#ifndef __APPLE__
#include <acl/libacl.h>
#include <sys/acl.h>

#include <string>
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

// Shares one file or folder; a folder also gets default entries when `defaults` holds.
void share_entry(const fs::path& path, std::initializer_list<uid_t> users, bool defaults) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  const bool folder = S_ISDIR(info.st_mode);

  Acl access(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  if (access.get() == nullptr) return;  // no ACLs on this file system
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

}  // namespace
#endif

void share_for_writing([[maybe_unused]] const fs::path& path, [[maybe_unused]] uint32_t uid,
                       [[maybe_unused]] const FileOwner& owner, [[maybe_unused]] ShareDepth depth) {
#ifndef __APPLE__
  const std::initializer_list<uid_t> users{uid, owner.uid};
  if (depth == ShareDepth::Entry) {
    share_entry(path, users, false);
    return;
  }
  share_entry(path, users, true);
  std::error_code error;
  fs::recursive_directory_iterator entries(path, fs::directory_options::skip_permission_denied, error);
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    share_entry(entries->path(), users, true);
  }
#endif
}

}  // namespace harvoke::platform
