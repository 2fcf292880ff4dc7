/*
 * Reads a file's ACL through libacl and returns it as comma-separated text, or an empty string
 * when it cannot be read.
 */
#include "support/acl_text.h"

#include <acl/libacl.h>

namespace harvoke::testing {

std::string acl_text(const std::filesystem::path& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  std::string copy = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return copy;
}

}  // namespace harvoke::testing
