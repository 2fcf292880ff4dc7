/*
 * Formats a random UUID from libuuid as 36 characters plus a terminator.
 */
#include "uuid.h"

#include <uuid/uuid.h>

namespace harvoke::uuid {

std::string new_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace harvoke::uuid
