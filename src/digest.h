// Content digests for checking that bytes arrived unchanged.
#pragma once

#include <string>
#include <string_view>

namespace harvoke::digest {

// SHA-256 of `bytes` as 64 lower-case hex digits, as sha256sum prints it.
std::string sha256_hex(std::string_view bytes);

}  // namespace harvoke::digest
