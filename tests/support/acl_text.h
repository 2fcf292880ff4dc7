// A file's POSIX ACL as text, to compare in tests.
#pragma once

#include <sys/acl.h>

#include <filesystem>
#include <string>

namespace harvoke::testing {

// The ACL of `path` in its short numeric form ("u::rwx,u:33:rwx,...,m::rwx,o::r-x"); "" without one.
std::string acl_text(const std::filesystem::path& path, acl_type_t type = ACL_TYPE_ACCESS);

}  // namespace harvoke::testing
